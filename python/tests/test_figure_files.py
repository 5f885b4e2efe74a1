"""A Figure saved as PNG or PDF: rendered from its SVG by cairosvg, at the size and resolution that
nullrich-batch writes, through a temporary file, and refused with a way out when cairosvg is
missing."""

import importlib.abc
import re
import struct
import subprocess
import sys
import types
import warnings
import zlib

import pytest
from conftest import example

import nullrich

FOREST = example("forest_plots.csv")
FOREST_GROUPS = example("forest_groups.csv")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


@pytest.fixture(scope="module")
def figure():
    return nullrich.richness_run(FOREST, FOREST_GROUPS, passes=99, seed=4).figure(title="Forest plots")


def import_problem():
    """Why cairosvg cannot be imported here, or None."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)  # of its locale call, not ours
            import cairosvg  # noqa: F401
    except (ImportError, OSError) as error:
        return str(error)
    return None


def renderer():
    if import_problem() is not None:
        pytest.skip(f"cairosvg cannot be imported ({import_problem()}); Debian: python3-cairosvg")


def size_in_mm(svg):
    root = re.search(r'<svg\b[^>]*?width="([0-9.]+)mm" height="([0-9.]+)mm"', svg)
    return float(root.group(1)), float(root.group(2))


def png_chunks(png):
    """(type, data) of each chunk, every CRC checked."""
    assert png[:8] == PNG_SIGNATURE
    chunks, at = [], 8
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        data = png[at + 8:at + 8 + length]
        assert struct.unpack(">I", png[at + 8 + length:at + 12 + length])[0] == zlib.crc32(kind + data), kind
        chunks.append((kind, data))
        at += 12 + length
    return chunks


def png_size_and_dpi(png):
    chunks = png_chunks(png)
    assert [kind for kind, _ in chunks[:2]] == [b"IHDR", b"pHYs"] and chunks[-1][0] == b"IEND"
    width, height = struct.unpack(">II", chunks[0][1][:8])
    across, down, unit = struct.unpack(">IIB", chunks[1][1])
    assert across == down and unit == 1
    return width, height, across * 0.0254


def pdf_page_size(pdf):
    assert pdf.startswith(b"%PDF-") and pdf.rstrip().endswith(b"%%EOF")
    box = re.findall(rb"/MediaBox \[ *0 0 ([0-9.]+) ([0-9.]+) *\]", pdf)
    assert len(box) == 1
    return float(box[0][0]), float(box[0][1])


def leftovers(folder):
    return sorted(p.name for p in folder.iterdir() if p.name.startswith("."))


def test_a_figure_is_saved_as_png_and_pdf_at_its_size_replacing_an_older_file(figure, tmp_path):
    renderer()
    width_mm, height_mm = size_in_mm(figure.svg)
    (tmp_path / "plot.png").write_bytes(b"an older figure")
    figure.save(tmp_path / "plot.png")
    figure.save(str(tmp_path / "plot.PDF"))
    width, height, dpi = png_size_and_dpi((tmp_path / "plot.png").read_bytes())
    # cairo's image has whole pixels: the partial last one is left off.
    assert (width, height) == (int(width_mm / 25.4 * 300), int(height_mm / 25.4 * 300))
    assert dpi == pytest.approx(300, abs=0.001)
    page = pdf_page_size((tmp_path / "plot.PDF").read_bytes())
    assert page == pytest.approx((width_mm / 25.4 * 72, height_mm / 25.4 * 72), abs=0.001)
    assert leftovers(tmp_path) == []


def test_the_png_and_pdf_show_what_the_batch_program_draws(figure, batch, tmp_path):
    renderer()
    pil = pytest.importorskip("PIL.Image", reason="Pillow (Debian: python3-pil) compares the pixels")
    drawn = {}
    for extension in ("png", "pdf"):
        out = tmp_path / f"batch.{extension}"
        result = subprocess.run([batch.program, "-q", FOREST, "--groups", FOREST_GROUPS, "-n", "99", "-s", "4",
                                 "--plot", str(out), "--title", "Forest plots"], capture_output=True, text=True)
        if "writes SVG only" in result.stderr:
            pytest.skip("this nullrich-batch was built without librsvg and cairo")
        assert result.returncode == 0, result.stderr
        figure.save(tmp_path / f"python.{extension}")
        drawn[extension] = [(tmp_path / f"{name}.{extension}").read_bytes() for name in ("batch", "python")]
    assert pdf_page_size(drawn["pdf"][0]) == pdf_page_size(drawn["pdf"][1])
    (batch_width, batch_height, batch_dpi), (width, height, dpi) = map(png_size_and_dpi, drawn["png"])
    assert batch_width - width in (0, 1) and batch_height - height in (0, 1) and batch_dpi == dpi
    # Two renderers: their fonts and anti-aliasing differ by a few pixels. Averaged over 32-pixel
    # squares, the greys differ by 30 of 255 at most here; a missing or moved mark, a legend
    # entry or a label, darkens a square by far more than 64.
    images = [pil.open(tmp_path / f"{name}.png").convert("L").crop((0, 0, width, height)) for name in
              ("batch", "python")]
    coarse = [image.resize((width // 32, height // 32), pil.BOX) for image in images]
    differences = [abs(a - b) for a, b in zip(coarse[0].getdata(), coarse[1].getdata())]
    assert max(differences) < 64


def test_a_figure_too_tall_for_a_png_is_written_at_a_lower_resolution_with_a_warning(tmp_path):
    renderer()
    tall = nullrich.Figure('<svg xmlns="http://www.w3.org/2000/svg" width="10mm" height="3000mm" '
                           'viewBox="0 0 10 3000"><rect x="0" y="0" width="10" height="3000" fill="#000000"/></svg>')
    target = tmp_path / "tall.png"
    # 3000 mm at 300 dpi is 35434 pixels; cairo's images have at most 32767.
    with pytest.warns(UserWarning) as warned:
        tall.save(target)
    assert [str(w.message) for w in warned] == [
        f"{target}: the figure is too tall for a PNG at 300 dpi (at most 32767 pixels a side); written at 277 dpi, "
        f"or write .pdf or .svg"]
    assert warned[0].filename == __file__
    width, height, dpi = png_size_and_dpi(target.read_bytes())
    assert (width, height, round(dpi)) == (int(10 / 25.4 * 277), int(3000 / 25.4 * 277), 277)


class Unimportable(importlib.abc.MetaPathFinder):
    """Makes `import cairosvg` fail as it does where it is not installed, or its cairo is missing."""

    def __init__(self, error):
        self.error = error

    def find_spec(self, name, path=None, target=None):
        if name.split(".")[0] == "cairosvg":
            raise self.error
        return None


@pytest.mark.parametrize("error", [ModuleNotFoundError("No module named 'cairosvg'"),
                                   OSError("no library called \"cairo-2\" was found")])
@pytest.mark.parametrize("name", ["mine.png", "mine.PDF"])
def test_without_cairosvg_png_and_pdf_are_refused_saying_how_to_get_them(figure, tmp_path, monkeypatch, error,
                                                                         name):
    monkeypatch.delitem(sys.modules, "cairosvg", raising=False)
    monkeypatch.setattr(sys, "meta_path", [Unimportable(error)] + sys.meta_path)
    target = tmp_path / name
    target.write_bytes(b"an older figure")
    with pytest.raises(ValueError) as refused:
        figure.save(target)
    kind = name[-3:].upper()
    assert str(refused.value) == (
        f"{target}: a Figure is saved as {kind} by cairosvg, which cannot be imported here ({error}); install it "
        f"(Debian: apt install python3-cairosvg; elsewhere: pip install cairosvg), save the figure as .svg, or draw "
        f"it with nullrich-batch --plot {name}")
    assert target.read_bytes() == b"an older figure" and leftovers(tmp_path) == []
    # SVG needs no renderer.
    figure.save(tmp_path / "mine.svg")
    assert (tmp_path / "mine.svg").read_text(encoding="utf-8") == figure.svg


def failing_renderer(error):
    def fail(**_):
        raise error

    return types.SimpleNamespace(svg2png=fail, svg2pdf=fail)


def test_a_figure_that_cannot_be_rendered_leaves_the_older_file_as_it_was(figure, tmp_path, monkeypatch):
    targets = {kind: tmp_path / f"plot.{kind.lower()}" for kind in ("PNG", "PDF")}
    for target in targets.values():
        target.write_bytes(b"an older figure")
    # A renderer that fails as cairo does, and one out of memory, which stays a MemoryError.
    with monkeypatch.context() as patched:
        for kind, target in targets.items():
            patched.setitem(sys.modules, "cairosvg", failing_renderer(ValueError("invalid matrix (not invertible)")))
            with pytest.raises(ValueError) as failed:
                figure.save(target)
            assert str(failed.value) == f"{target}: cannot render the figure as {kind}: invalid matrix (not invertible)"
            patched.setitem(sys.modules, "cairosvg", failing_renderer(MemoryError()))
            with pytest.raises(MemoryError):
                figure.save(target)
    # cairosvg itself, given SVG cut short.
    if import_problem() is None:
        cut = nullrich.Figure(figure.svg[:200])
        for kind, target in targets.items():
            with pytest.raises(ValueError, match=re.escape(f"{target}: cannot render the figure as {kind}: ")):
                cut.save(target)
    else:
        print(f"cairosvg cannot be imported ({import_problem()}): only a failing stand-in renderer was tried")
    assert [target.read_bytes() for target in targets.values()] == [b"an older figure"] * 2
    assert leftovers(tmp_path) == []


def test_other_extensions_are_refused_naming_the_formats(figure, tmp_path):
    for name in ("mine.txt", "mine", "mine.svg.gz"):
        with pytest.raises(ValueError) as refused:
            figure.save(tmp_path / name)
        assert str(refused.value) == f"{tmp_path / name}: the file's extension picks the format: .svg, .png or .pdf"
    assert list(tmp_path.iterdir()) == []


def test_a_figure_that_cannot_be_written_names_its_target(figure, tmp_path):
    # The error names the file asked for, as nullrich-batch does, never the temporary file beside it.
    folder = tmp_path / "no such folder"
    for name in ("plot.svg",) + (("plot.png",) if import_problem() is None else ()):
        with pytest.raises(FileNotFoundError) as failed:
            figure.save(folder / name)
        assert failed.value.filename == str(folder / name)
        assert str(failed.value) == f"[Errno 2] cannot create: No such file or directory: '{folder / name}'"
    # A folder where the file should be: the rename fails, and the temporary file goes with it.
    (tmp_path / "plot.svg").mkdir()
    with pytest.raises(IsADirectoryError) as failed:
        figure.save(tmp_path / "plot.svg")
    assert failed.value.filename == str(tmp_path / "plot.svg")
    assert leftovers(tmp_path) == []
