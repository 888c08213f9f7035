"""kumv.summarise and Summary against kumv-stats on the same inputs."""

import io
import json
import os
import pickle
import shutil
import subprocess
import warnings

import numpy
import pandas
import pytest

import kumv
from conftest import EXAMPLES, KUMV_STATS, OPTION_CASES, generate, run_stats


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    folder = tmp_path_factory.mktemp("recordings")
    return [generate(folder / f"r{i}.mnv", "-n", str(3000 + 500 * i), "--seed", str(i + 1),
                     "--skip-every", "50") for i in range(3)]




@pytest.mark.parametrize("case", OPTION_CASES)
def test_json_and_csv_are_kumv_stats_own(recordings, case):
    options, arguments = OPTION_CASES[case]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", kumv.InputWarning)
        summary = kumv.summarise(recordings, **options)
    out, err, status = run_stats("--format", "json", *arguments, *recordings)
    assert status == 0
    assert summary.to_json() == out
    # What kumv-stats says on standard error, line by line, as warnings.
    assert [str(w.message) for w in caught] == [
        line.removeprefix("kumv-stats: ") for line in err.splitlines()]
    csv, _, _ = run_stats("--format", "csv", *arguments, *recordings)
    assert summary.to_csv() == csv
    assert summary.to_pandas().equals(pandas.read_csv(io.StringIO(csv)))
    text, _, _ = run_stats(*arguments, *recordings)
    assert str(summary) == text


@pytest.mark.parametrize("case", OPTION_CASES)
def test_merges_reads_back_and_pickles_to_the_whole(recordings, case):
    options, _ = OPTION_CASES[case]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kumv.InputWarning)
        whole = kumv.summarise(recordings, **options)
        parts = [kumv.summarise(path, **options) for path in recordings]
    assert (parts[0] + parts[1] + parts[2]).to_json() == whole.to_json()
    assert parts[0].merge(parts[1].merge(parts[2])).to_json() == whole.to_json()
    assert kumv.Summary.from_json(whole.to_json()).to_json() == whole.to_json()
    assert pickle.loads(pickle.dumps(whole)).to_json() == whole.to_json()
    # Read back or unpickled, a part still merges with the others.
    mixed = parts[0] + kumv.Summary.from_json(parts[1].to_json()) + pickle.loads(
        pickle.dumps(parts[2]))
    assert mixed.to_json() == whole.to_json()


def test_file_objects_and_json_summaries_as_inputs(recordings, tmp_path):
    saved = tmp_path / "first.json"
    saved.write_text(run_stats("--format", "json", recordings[0])[0])
    with open(recordings[1], "rb") as second:
        summary = kumv.summarise([f"json:{saved}", second, recordings[2]], jobs=2)
    out, _, _ = run_stats("--format", "json", f"json:{saved}", recordings[1], recordings[2])
    assert summary.to_json() == out


def test_inputs_not_read_or_damaged_are_noted_or_raised(tmp_path, recordings):
    missing = str(tmp_path / "missing.mnv")
    cut = generate(tmp_path / "cut.mnv", "-n", "100", "--cut", "5")
    with pytest.warns(kumv.InputWarning) as caught:
        summary = kumv.summarise([missing, cut, recordings[0]])
    _, err, status = run_stats("--format", "json", missing, cut, recordings[0])
    assert status == 1
    assert [str(w.message) for w in caught] == [
        line.removeprefix("kumv-stats: ") for line in err.splitlines()]
    assert summary.to_json() == run_stats("--format", "json", missing, cut, recordings[0])[0]
    with pytest.raises(kumv.DamagedRecordingError, match="damaged"):
        kumv.summarise([cut], strict=True)


def test_refusals(recordings):
    with pytest.raises(ValueError, match="--percentiles"):
        kumv.summarise(recordings[0], percentiles=[0])
    with pytest.raises(ValueError, match="--by"):
        kumv.summarise(recordings[0], by="colour")
    with pytest.raises(ValueError, match="--max-windows 2"):
        kumv.summarise(recordings[0], interval=10, max_windows=2)
    with pytest.raises(ValueError,
                       match="different options do not merge: --by evt .* and --max-groups"):
        kumv.summarise(recordings[0], by="evt") + kumv.summarise(recordings[1])
    with pytest.raises(ValueError, match="not a kumv-stats summary"):
        kumv.Summary.from_json('{"a": 1}')
    with pytest.raises(TypeError):
        kumv.summarise(recordings[0]) + 1
    with pytest.raises(ValueError, match="no sources"):
        kumv.summarise([])
    with pytest.raises(TypeError, match="by: fields such as"):
        kumv.summarise(recordings[0], by=5)


def test_a_sample_summary_reads_as_kumv_stats_writes_it():
    path = f"{EXAMPLES}/tail_after.mnv"
    summary = kumv.summarise(path, by="evt")
    table = summary.to_pandas()
    merged = table[table["field"] == "dwell"]
    assert list(merged["group"]) == ["evt=2", "evt=3"]
    assert summary.options == ("--by", "evt", "--max-groups", "1000", "--percentiles",
                               "50,90,99,99.9,99.99")


# Values out of range, as the module takes them and as kumv-stats does.
BAD_VALUES = [
    (dict(max_groups=-1), ["--max-groups", "-1"]),
    (dict(top=0), ["--top", "0"]),
    (dict(top=-2), ["--top", "-2"]),
    (dict(interval=0), ["--interval", "0"]),
    (dict(interval=10, max_windows=-1), ["--interval", "10", "--max-windows", "-1"]),
    (dict(percentiles=[-5]), ["--percentiles", "-5"]),
    (dict(stamp="-5:-9"), ["--stamp", "-5:-9"]),
]


@pytest.mark.parametrize("options, arguments", BAD_VALUES)
def test_values_out_of_range_are_refused_as_kumv_stats_refuses_them(recordings, options,
                                                                      arguments):
    _, err, status = run_stats(*(f"{o}={v}" for o, v in zip(arguments[::2], arguments[1::2])),
                               recordings[0])
    assert status == 2
    with pytest.raises(ValueError) as refused:
        kumv.summarise(recordings[0], **options)
    assert str(refused.value) == err.splitlines()[0].removeprefix("kumv-stats: ")


def test_one_file_object_with_only_readinto_is_one_source(recordings):
    class OnlyReadinto:
        def __init__(self, path):
            self._file = open(path, "rb")

        def readinto(self, buffer):
            return self._file.readinto(buffer)

    one = kumv.summarise(OnlyReadinto(recordings[0]))
    assert one.to_json() == kumv.summarise([OnlyReadinto(recordings[0])]).to_json()


# Runs whose notes on standard error are not about one input: the options,
# and the inputs from the recordings and a folder.
NOTE_CASES = {
    "keys pooled by the merge, windows without percentiles": (
        dict(by="tid,evt", max_groups=3, interval=5000),
        ["--by", "tid,evt", "--max-groups", "3", "--interval", "5000"],
        lambda recordings, folder: recordings),
    "a summary with shorter lists of slowest events": (
        dict(top=5),
        ["--top", "5"],
        lambda recordings, folder: [recordings[0], summary_made(folder, "--top", "2",
                                                                recordings[1])]),
}


def summary_made(folder, *arguments):
    path = folder / "made.json"
    path.write_text(run_stats("--format", "json", *arguments)[0])
    return f"json:{path}"


@pytest.mark.parametrize("case", NOTE_CASES)
def test_warnings_are_every_note_of_kumv_stats(recordings, tmp_path, case):
    options, arguments, inputs = NOTE_CASES[case]
    inputs = inputs(recordings, tmp_path)
    out, err, _ = run_stats("--format", "json", *arguments, *inputs)
    assert err
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        summary = kumv.summarise(inputs, **options)
    assert summary.to_json() == out
    assert [str(w.message) for w in caught] == [
        line.removeprefix("kumv-stats: ") for line in err.splitlines()]


def test_a_name_that_is_not_utf8_is_read_and_written_as_kumv_stats_does(recordings, tmp_path):
    # Names are the system's bytes: kumv-stats writes them as they are.
    named = os.path.join(os.fsencode(tmp_path), b"run-\xff.mnv")
    shutil.copyfile(recordings[0], named)
    missing = os.path.join(os.fsencode(tmp_path), b"gone-\xfe.mnv")
    path, gone = os.fsdecode(named), os.fsdecode(missing)
    done = subprocess.run([KUMV_STATS, "--format", "csv", named, missing], capture_output=True,
                          check=False)
    with pytest.warns(kumv.InputWarning) as caught:
        summary = kumv.summarise([path, gone])
    assert summary.to_csv().encode("utf-8", "surrogateescape") == done.stdout
    assert [str(w.message).encode("utf-8", "surrogateescape") for w in caught] == [
        line.removeprefix(b"kumv-stats: ") for line in done.stderr.splitlines()]
    assert len(kumv.read_events(path)) == len(kumv.read_events(recordings[0]))
    with pytest.raises(FileNotFoundError) as raised:
        kumv.read_events(gone)
    assert raised.value.filename == gone


@pytest.mark.parametrize("jobs, error", [
    (numpy.int64(2), None),
    (256, None),
    (0, ValueError),
    (257, ValueError),
    (2**33, ValueError),
    (True, TypeError),
    (2.0, TypeError),
])
def test_jobs_of_kumv_stats_range_and_any_integer_type(recordings, jobs, error):
    if error is None:
        assert kumv.summarise(recordings, jobs=jobs) == kumv.summarise(recordings, jobs=1)
    else:
        with pytest.raises(error, match="jobs"):
            kumv.summarise(recordings, jobs=jobs)


def test_a_comparison_document_reads_back_as_its_inputs_side(recordings):
    compared, _, _ = run_stats("--format", "json", "--baseline", recordings[2], *recordings[:2])
    inputs_alone, _, _ = run_stats("--format", "json", *recordings[:2])
    assert kumv.Summary.from_json(compared).to_json() == inputs_alone


@pytest.mark.parametrize("options, same_as", [
    (dict(by="tid", max_groups=numpy.int64(2), top=numpy.uint8(3)), dict(by="tid", max_groups=2,
                                                                        top=3)),
    (dict(interval=2.5), TypeError),
    (dict(above={"dwell": 99.9}), TypeError),
    (dict(stamp=(0.5, None)), TypeError),
])
def test_counts_are_whole_numbers_of_any_integer_type(recordings, options, same_as):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kumv.InputWarning)
        if isinstance(same_as, dict):
            assert kumv.summarise(recordings[0], **options) == kumv.summarise(recordings[0],
                                                                               **same_as)
        else:
            with pytest.raises(same_as):
                kumv.summarise(recordings[0], **options)


def _edited(document, edit):
    edited = json.loads(document)
    edit(edited)
    return json.dumps(edited)


@pytest.mark.parametrize("edit", [
    lambda d: d["merged"]["groups"][0]["dwell"].update(count=d["merged"]["groups"][0]["dwell"]
                                                       ["count"] + 1),
    lambda d: d["merged"]["groups"][1]["mill"].update(max=d["merged"]["groups"][1]["mill"]["max"]
                                                      + 1),
    lambda d: d.update(files=d["files"][:1]),
    lambda d: d.update(files=[]),
], ids=["a count", "a maximum", "a file left out", "no files"])
def test_a_document_whose_merge_is_not_that_of_its_files_is_refused(recordings, edit):
    document, _, _ = run_stats("--format", "json", "--by", "evt", *recordings[:2])
    assert kumv.Summary.from_json(document).to_json() == document
    with pytest.raises(ValueError, match="not a kumv-stats summary|merged"):
        kumv.Summary.from_json(_edited(document, edit))


def test_past_max_windows_an_input_damaged_is_still_said(recordings, tmp_path):
    cut = generate(tmp_path / "cut.mnv", "-n", "100", "--cut", "5")
    _, err, status = run_stats("--interval", "10", "--max-windows", "2", recordings[0], cut)
    assert status == 2
    with pytest.warns(kumv.InputWarning) as caught, pytest.raises(ValueError) as refused:
        kumv.summarise([recordings[0], cut], interval=10, max_windows=2)
    assert [str(refused.value)] + [str(w.message) for w in caught] == [
        line.removeprefix("kumv-stats: ") for line in err.splitlines()]
