"""Copy the files of a checkout that git knows (tracked, or untracked and not ignored).

    python copy_checkout.py CHECKOUT DESTINATION

so that no build output, cache or virtual environment of the checkout comes along.
"""
import os
import shutil
import subprocess
import sys
from typing import List


def known_files(root: str) -> List[str]:
    listing = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                             check=True, stdout=subprocess.PIPE).stdout
    return [name for name in listing.decode().split("\0") if name]


def copy(root: str, dest: str) -> None:
    for name in known_files(root):
        source = os.path.join(root, name)
        if os.path.isfile(source):  # a file deleted but not yet committed is listed too
            target = os.path.join(dest, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(source, target)


if __name__ == "__main__":
    copy(*sys.argv[1:3])
