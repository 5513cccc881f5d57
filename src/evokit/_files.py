"""Files written whole or not at all: each is written beside its target and renamed into place.

A crash, a full disk or an interrupt while writing leaves the previous file as it was (or no file),
never half of one; the temporary file is removed on any failure and the error reaches the caller.
A hidden folder for a writer that names its own file (``folder_beside``) is removed as surely.
"""
from __future__ import annotations

import os
import pathlib
import secrets
import shutil
from contextlib import contextmanager
from typing import Callable, Iterator, List, Optional

# Tries at a free temporary name: a clash of 64-bit random names means something else is wrong.
_NAME_TRIES = 8


def text_path(name: str, path: object) -> str:
    """``path`` as text; a TypeError naming ``name`` unless it is a str or an os.PathLike[str]."""
    text = os.fspath(path) if isinstance(path, (str, os.PathLike)) else None
    if not isinstance(text, str):
        raise TypeError(f"{name} must be a str or os.PathLike[str], not {type(path).__name__}")
    return text


def write_beside(target: pathlib.Path, write: Callable[[pathlib.Path], None]) -> None:
    """Call ``write(path)`` for a new file in ``target``'s folder, then rename it onto ``target``.

    ``write`` must leave the complete file at ``path``. The rename is atomic on one file system
    (``os.replace``), so readers see the old file or the new one.
    """
    made: List[pathlib.Path] = []   # the temporary file, from just before it exists
    try:
        temporary = _new_beside(target, made, _make_file)
        write(temporary)
        os.replace(str(temporary), str(target))
    except BaseException:
        # KeyboardInterrupt too: the interrupted file is not left beside the image.
        for path in made:
            _remove(path)
        raise


@contextmanager
def folder_beside(target: pathlib.Path) -> Iterator[pathlib.Path]:
    """A new hidden folder in ``target``'s folder for the block, removed with all it holds however
    the block ends: an error, Ctrl-C, or a second Ctrl-C while the first one's is on its way out."""
    made: List[pathlib.Path] = []   # the folder, from just before it exists
    try:
        yield _new_beside(target, made, _make_folder)
    finally:
        for path in made:
            _remove(path)


def _remove(path: pathlib.Path) -> None:
    """Remove ``path`` (a file, or a folder with all it holds) if it is there, even if Ctrl-C
    comes meanwhile (a second press, while the first one's error is on its way out): the
    interrupt is raised once it is gone."""
    interrupted: Optional[BaseException] = None
    while True:
        try:
            if path.is_dir() and not path.is_symlink():
                shutil.rmtree(str(path), ignore_errors=True)
            else:
                path.unlink()
        except KeyboardInterrupt as again:
            interrupted = again
            continue
        except OSError:
            pass   # not there (renamed into place, or removed before the interrupt was raised)
        break
    if interrupted is not None:
        raise interrupted


def _make_file(path: pathlib.Path) -> None:
    # Mode 0o666 less the umask, as the target itself would be (mkstemp's 0o600 would carry over
    # to the renamed file).
    os.close(os.open(str(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))


def _make_folder(path: pathlib.Path) -> None:
    os.mkdir(str(path), 0o700)   # as mkdtemp makes it: what is written there is nobody else's


def _new_beside(target: pathlib.Path, made: List[pathlib.Path],
                make: Callable[[pathlib.Path], None]) -> pathlib.Path:
    """A new empty file or folder (``make``) in ``target``'s folder under a hidden random name, in
    ``made`` from just before it exists; ``make`` fails with FileExistsError where the name is
    taken."""
    for _ in range(_NAME_TRIES):
        # A short stem keeps the name within the file system's limit, whatever the target's.
        path = target.with_name("." + target.name[:32] + "." + secrets.token_hex(8) + ".part")
        made.append(path)   # before it exists: an interrupt from here on still has it removed
        try:
            make(path)
        except FileExistsError:
            made.remove(path)   # someone else's
            continue
        return path
    raise FileExistsError(f"no free temporary name beside {target}")
