"""Strips from Python through the tools' own drawing code: arrays and loaded records as SVG and
PDF, the layouts a strip gets, leads no signal stands behind, and where the file goes."""
import os
import re

import numpy as np
import pytest

import rheo
from conftest import data_file


def leads(seconds, rate=500, mv=1.0):
    t = np.arange(int(seconds * rate)) / rate
    return np.tile((mv * np.sin(2 * np.pi * t))[:, None], (1, 12))


@pytest.mark.parametrize("seconds,layout", [(10, "3x4"), (5, "12x1"), (8, "12x1")])
def test_the_layout_follows_the_length_unless_asked(seconds, layout):
    svg = rheo.strip(leads(seconds), 500)
    assert svg.startswith("<?xml") and f"layout {layout}" in svg
    assert "layout 6x2" in rheo.strip(leads(seconds), 500, layout="6x2")


def test_a_pdf_has_a_page_per_ten_seconds(tmp_path):
    if rheo._rheo.pdf_unavailable():
        pytest.skip(rheo._rheo.pdf_unavailable())
    pdf = rheo.strip(leads(25), 500, format="pdf")
    # The page tree's count: each page object is written twice, cairo's and the update's that
    # puts the drawing beneath its text.
    assert pdf.startswith(b"%PDF") and re.findall(rb"/Type\s*/Pages\b[^>]*/Count (\d+)", pdf) == [b"3"]
    path = tmp_path / "s.pdf"
    assert rheo.strip(leads(5), 500, str(path)) is None
    assert path.read_bytes().startswith(b"%PDF")


@pytest.mark.parametrize("call,reason", [
    (lambda: rheo.strip(np.zeros((10, 8)), 500), "(samples, 12)"),
    (lambda: rheo.strip(leads(1), 0), "rate"),
    (lambda: rheo.strip(leads(1), 500, layout="4x3"), "layout expects"),
    (lambda: rheo.strip(leads(1), 500, speed=30), "speed expects 25 or 50"),
    (lambda: rheo.strip(leads(1), 500, gain=7), "gain expects 5, 10 or 20"),
    (lambda: rheo.strip(leads(1), 500, format="png"), "format expects"),
])
def test_bad_strips_are_refused_with_the_reason(call, reason):
    with pytest.raises(ValueError, match=re.escape(reason)):
        call()


def test_a_record_strip_marks_what_no_signal_stands_behind():
    record = rheo.load(data_file("100s.hea"))  # MLII and V5
    svg = record.strip()
    assert "layout 3x4" in svg and "100s" in svg
    assert "physionet" not in svg  # the record, not a machine path
    assert svg.count("no signal") == 6  # I, V1..V4, V6
    assert "no I" in svg  # III, aVR, aVL, aVF follow from II alone
    shown = record._repr_svg_()  # as wide as a notebook cell, in the drawing's proportions
    assert shown == svg.replace('width="297mm" height="210mm"', 'width="100%"', 1)


def test_an_endless_waveform_draws_ten_seconds():
    svg = rheo.sine(1, 1)._repr_svg_()
    assert svg is not None and "layout 3x4" in svg and "no signal" not in svg


def test_a_planted_link_or_fifo_is_not_written_through(tmp_path):
    target = tmp_path / "target"
    target.write_text("keep")
    link = tmp_path / "strip.svg"
    link.symlink_to(target)
    with pytest.raises(OSError, match="not a regular file"):
        rheo.strip(leads(1), 500, str(link))
    assert target.read_text() == "keep"
    fifo = tmp_path / "fifo.svg"
    os.mkfifo(fifo)
    with pytest.raises(OSError, match="not a regular file"):
        rheo.strip(leads(1), 500, str(fifo))
    existing = tmp_path / "old.svg"
    existing.write_text("old")
    rheo.strip(leads(1), 500, str(existing))
    assert existing.read_text().startswith("<?xml")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["fifo.svg", "old.svg", "strip.svg",
                                                          "target"]


def test_a_preview_and_a_finished_run_show_themselves_as_strips(sim):
    record = rheo.load(data_file("100s.hea"))
    preview = record.preview(start=2, seconds=3)
    svg = preview._repr_svg_()
    assert "layout 12x1" in svg and "100s" in svg and "(preview)" in svg
    assert svg.count("no signal") == 6  # I, V1..V4, V6, as the record's own strip
    assert (preview.rate, preview.start) == (360, 2)
    np.testing.assert_array_equal(preview[:10], np.asarray(preview)[:10])  # still the values
    run = sim.play(rheo.fixed(1))
    assert run._repr_svg_() is None or not run.running  # nothing to show while it plays
    assert run.wait(timeout=10)
    drawn = run._repr_svg_()
    assert "layout 12x1" in drawn and "as played" in drawn and sim.serial in drawn
    assert drawn == rheo._strips.for_notebook(run.strip())
    assert run.strip(seconds=0.5) != drawn  # a part of what was played
