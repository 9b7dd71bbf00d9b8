"""Which files seamwright-cli may write: two outputs never share a file, an
output never replaces an input of the same run, and a batch says what it
could not walk. Each refusal comes before anything is written, so every file
is checked to be as it was."""

import os
import shutil
import stat
import subprocess
import tempfile

import pytest
import seamwright

from conftest import fixture_image, write_bmp

TILE = ["--tile", "20,15"]


@pytest.fixture
def run():
    exe = os.environ.get("SEAMWRIGHT_CLI")
    if not exe:
        pytest.skip("SEAMWRIGHT_CLI is not set (run through CTest)")

    def go(*args, cwd=None, prefix=()):
        return subprocess.run([*prefix, exe, *map(str, args)], capture_output=True, text=True,
                              timeout=120, cwd=cwd)

    return go


def snapshot(root):
    """Every file and link below root with its content (or link target)."""
    seen = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                seen[rel] = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    seen[rel] = f.read()
            else:
                seen[rel] = "folder"
    return seen


def picture(path, seed=1):
    path.parent.mkdir(parents=True, exist_ok=True)
    write_bmp(path, fixture_image(37, 23, seed))
    return path


# The one-file command: each row's outputs (beside the source src.bmp, in the
# run's folder) and the words the refusal must hold.
SAME_FILE = [
    (["-o", "x.bmp", "--mask-output", "x.bmp"], ["-o and --mask-output", "x.bmp"]),
    (["-o", "x.bmp", "--mask-output", "./x.bmp"], ["-o and --mask-output"]),
    (["-o", "x.bmp", "--preview-output", "sub/../x.bmp"], ["-o and --preview-output"]),
    (["-o", "t.bmp", "--mask-output", "m.bmp", "--preview-output", "m.bmp"],
     ["--mask-output and --preview-output"]),
    (["-o", "x.bmp", "--report=x.bmp"], ["-o and --report"]),
    (["-o", "x.bmp", "--mask-output", "link.bmp"], ["-o and --mask-output"]),  # link.bmp -> x.bmp
    (["-o", "x.bmp", "--mask-output", "dangling.bmp"], ["-o and --mask-output"]),  # -> x.bmp too
    (["-o", "src.bmp"], ["-o src.bmp is the source src.bmp"]),
    (["-o", "t.bmp", "--mask-output", "./src.bmp"], ["--mask-output ./src.bmp is the source"]),
    (["-o", "t.bmp", "--report=srclink.bmp"], ["--report srclink.bmp is the source"]),
]


@pytest.mark.parametrize("outputs,words", SAME_FILE)
def test_one_file_for_two_outputs_or_the_source_is_refused(run, tmp_path, outputs, words):
    picture(tmp_path / "src.bmp")
    (tmp_path / "sub").mkdir()
    (tmp_path / "x.bmp").write_bytes(b"old tile")
    os.symlink("x.bmp", tmp_path / "link.bmp")
    os.symlink("src.bmp", tmp_path / "srclink.bmp")
    if "dangling.bmp" in outputs:
        (tmp_path / "x.bmp").unlink()  # the link then names the file a save would create
        os.symlink("x.bmp", tmp_path / "dangling.bmp")
    before = snapshot(tmp_path)
    done = run("src.bmp", *outputs, *TILE, cwd=tmp_path)
    assert done.returncode == 2, done.stderr
    for w in words:
        assert w in done.stderr
    assert snapshot(tmp_path) == before


def test_distinct_outputs_and_devices_still_run(run, tmp_path):
    picture(tmp_path / "src.bmp")
    (tmp_path / "sub").mkdir()
    done = run("src.bmp", "-o", "t.bmp", "--mask-output", "sub/../m.bmp", "--preview-output",
               "/dev/null", "--report=/dev/null", *TILE, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "t.bmp").exists() and (tmp_path / "m.bmp").exists()


def batch_tree(root):
    """in/a/x.bmp, in/b/x.bmp, in/c/y.bmp beside in/c/y.png, in/photo.bmp, and
    out/photo.bmp, a link to in/photo.bmp."""
    for i, name in enumerate(["a/x.bmp", "b/x.bmp", "c/y.bmp", "photo.bmp"]):
        picture(root / "in" / name, i + 1)
    seamwright.write(str(root / "in" / "c" / "y.png"), fixture_image(30, 20, 9))
    (root / "out").mkdir()
    os.symlink("../in/photo.bmp", root / "out" / "photo.bmp")


# Batch runs that would lose a file: the arguments (relative to the run's
# folder) and the words the refusal must hold.
BATCH_CLASHES = [
    (["in/a/x.bmp", "in/b/x.bmp", "-o", "new"],
     ["in/a/x.bmp, in/b/x.bmp would all make the tile new/x.bmp"]),
    (["in/c", "-o", "new", "--format", "png"], ["in/c/y.bmp, in/c/y.png would all make"]),
    (["in/a", "in/a/x.bmp", "-o", "new"], ["the same picture is given more than once"]),
    (["in/a/x.bmp", "./in/a//x.bmp", "-o", "new"], ["the same picture is given more than once"]),
    (["in/photo.bmp", "-o", "in"], ["the tile of in/photo.bmp would replace the input"]),
    (["in/photo.bmp", "-o", "./in/a/.."], ["would replace the input in/photo.bmp"]),
    # out/photo.bmp is a link to the input: the save would replace the picture.
    (["in/photo.bmp", "-o", "out"], ["would replace the input in/photo.bmp"]),
    (["in", "-o", "in"], ["the input folder in is the output folder"]),
    (["in", "-o", "./in/"], ["the input folder in is the output folder"]),
    (["in/a", "-o", "new", "--report", "in/a/x.bmp"], ["--report in/a/x.bmp is the input"]),
    (["in/a", "-o", "new", "--report", "new/x.bmp"], ["--report new/x.bmp is also the tile"]),
]


@pytest.mark.parametrize("args,words", BATCH_CLASHES)
def test_a_batch_that_would_lose_a_file_is_refused(run, tmp_path, args, words):
    batch_tree(tmp_path)
    before = snapshot(tmp_path)
    done = run("batch", *args, *TILE, cwd=tmp_path)
    assert done.returncode == 2, done.stdout + done.stderr
    for w in words:
        assert w in done.stderr
    assert "made" not in done.stdout
    assert snapshot(tmp_path) == before


# Runs beside the clashes above that lose nothing and still run.
BATCH_FINE = [
    (["in/photo.bmp", "-o", "in", "--format", "png"], "in/photo.png"),
    (["in", "-o", "in/tiles", "-r"], "in/tiles/a/x.bmp"),
    (["in/a", "-o", "in", "-r"], "in/x.bmp"),  # a folder inside OUTDIR
    (["in/a", "-o", ".", "-r"], "x.bmp"),
    (["in/a/x.bmp", "in/c/y.bmp", "-o", "new"], "new/y.bmp"),
]


@pytest.mark.parametrize("args,made", BATCH_FINE)
def test_a_batch_that_loses_nothing_runs(run, tmp_path, args, made):
    batch_tree(tmp_path)
    done = run("batch", *args, *TILE, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / made).is_file()


def as_nobody():
    """The prefix that runs a command as an unprivileged user when we are root
    (who may enter any folder), else nothing."""
    if os.geteuid() != 0:
        return ()
    setpriv = shutil.which("setpriv")
    if not setpriv:
        pytest.fail("root, and no setpriv to run the test as an unprivileged user")
    prefix = (setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups")
    exe = os.environ["SEAMWRIGHT_CLI"]
    if subprocess.run([*prefix, "test", "-x", exe]).returncode != 0:
        pytest.fail(f"nobody cannot run {exe} (build where every user may enter)")
    return prefix


@pytest.fixture
def shared_tmp():
    """A scratch folder that an unprivileged user may write (pytest's own is
    private to its user)."""
    path = tempfile.mkdtemp(prefix="seamwright-walk-")
    os.chmod(path, 0o777)
    yield path
    for folder, dirs, _ in os.walk(path):
        for d in dirs:
            os.chmod(os.path.join(folder, d), 0o755)
    shutil.rmtree(path)


# What a folder walk cannot read: each row's entry in in/ (made by `make`),
# whether it takes -r to be met, and the words of its line.
SKIPS = [
    ("locked", True, lambda p: (p.mkdir(), picture(p / "z.bmp"), p.chmod(0)),
     "in/locked は開けません (a folder that cannot be entered: Permission denied)"),
    ("dangling.bmp", False, lambda p: os.symlink("nothing.bmp", p),
     "in/dangling.bmp は開けません (a link to nothing)"),
    ("loop.png", False, lambda p: os.symlink("loop.png", p),
     "in/loop.png は開けません (a loop of links)"),
    ("deep/dangling.tif", True, lambda p: (p.parent.mkdir(), os.symlink("gone.tif", p)),
     "in/deep/dangling.tif は開けません (a link to nothing)"),
]


@pytest.mark.parametrize("recursive", [False, True])
@pytest.mark.parametrize("entry,needs_r,make,line", SKIPS, ids=[row[0] for row in SKIPS])
def test_what_a_folder_walk_skips_is_told_and_fails_the_batch(run, shared_tmp, entry, needs_r,
                                                             make, line, recursive):
    from pathlib import Path

    root = Path(shared_tmp)
    picture(root / "in" / "good.bmp")
    (root / "in").chmod(0o755)
    make(root / "in" / entry)
    args = ["batch", "in", "-o", "out", *TILE] + (["-r"] if recursive else [])
    done = run(*args, cwd=root, prefix=as_nobody())
    if needs_r and not recursive:
        assert done.returncode == 0, done.stderr
        assert "1 made, 0 skipped, 0 failed" in done.stdout
        assert done.stderr == ""
    else:
        assert done.returncode == 1, done.stderr
        assert "1 made, 0 skipped, 1 failed" in done.stdout
        assert line in done.stderr
    assert (root / "out" / "good.bmp").is_file()
