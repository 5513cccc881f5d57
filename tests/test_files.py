"""Files written beside their target and renamed into place: whatever stops the writing, the target
is the old file or the new one, and no temporary file is left beside it, even when a second Ctrl-C
comes while the first one's error is on its way out."""
import pathlib

import pytest

from evokit import _files
from evokit._files import write_beside


def beside(folder):
    return sorted(path.name for path in folder.iterdir())


def test_a_written_file_replaces_its_target(tmp_path):
    target = tmp_path / "best objective.csv"
    target.write_text("old")
    write_beside(target, lambda path: path.write_text("new"))
    assert target.read_text() == "new" and beside(tmp_path) == ["best objective.csv"]


def press_at_the_first(owner, name, after=False):
    """A Ctrl-C at the first call of ``owner.name``: before it runs, as a second press landing
    there would, or just after it (``after``). Returns the patch, which gives the list of the
    presses made."""
    def patch(monkeypatch):
        real = getattr(owner, name)
        pressed = []

        def call(*args, **kwargs):
            if pressed:
                return real(*args, **kwargs)
            pressed.append(args)
            if after:
                real(*args, **kwargs)
            raise KeyboardInterrupt

        monkeypatch.setattr(owner, name, call)
        return pressed

    return patch


second_press_in_the_removal = press_at_the_first(pathlib.Path, "unlink")
press_once_the_file_exists = press_at_the_first(_files.os, "close", after=True)  # before any writing
second_press_in_the_folders_removal = press_at_the_first(_files.shutil, "rmtree")
press_once_the_folder_exists = press_at_the_first(_files.os, "mkdir", after=True)  # before the block


def interrupted_write(path):
    path.write_text("half")
    raise KeyboardInterrupt


def full_disk(path):
    raise OSError(28, "No space left on device")


@pytest.mark.parametrize("write, press", [
    (interrupted_write, None),
    (interrupted_write, second_press_in_the_removal),
    (full_disk, second_press_in_the_removal),
    (lambda path: path.write_text("new"), press_once_the_file_exists),
], ids=["interrupted", "a second press in the removal", "a full disk, then a press",
        "a press once the file exists"])
def test_nothing_is_left_beside_the_target_however_the_writing_stops(tmp_path, monkeypatch, write, press):
    target = tmp_path / "best objective.csv"
    target.write_text("old")
    pressed = press(monkeypatch) if press else [True]
    with pytest.raises((KeyboardInterrupt, OSError)):
        write_beside(target, write)
    monkeypatch.undo()
    assert pressed, "the interrupt was never tried"
    assert target.read_text() == "old"
    assert beside(tmp_path) == ["best objective.csv"]


def interrupted_image(folder):
    (folder / "f.png").write_bytes(b"\x89PNG half")
    raise KeyboardInterrupt


@pytest.mark.parametrize("write, press", [
    (lambda folder: (folder / "f.png").write_bytes(b"\x89PNG"), None),
    (interrupted_image, None),
    (interrupted_image, second_press_in_the_folders_removal),
    (lambda folder: (folder / "f.png").write_bytes(b"\x89PNG"), press_once_the_folder_exists),
], ids=["written", "interrupted", "a second press in the removal", "a press once the folder exists"])
def test_a_hidden_folder_beside_the_target_is_gone_however_its_block_ends(tmp_path, monkeypatch, write, press):
    target = tmp_path / "f.png"
    pressed = press(monkeypatch) if press else [True]
    try:
        with _files.folder_beside(target) as folder:
            assert folder.parent == tmp_path and folder.name.startswith(".") and beside(folder) == []
            write(folder)
    except KeyboardInterrupt:
        pass
    monkeypatch.undo()
    assert pressed, "the interrupt was never tried"
    assert beside(tmp_path) == []
