"""The module installs offline with pip into a virtual environment, and python/build-deb.sh makes
a Debian package of it that works where it is unpacked."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE

CHECK = ("import gifsplit, sys; g = gifsplit.open(sys.argv[1]); "
         "print(gifsplit.__file__); print(len(g), g.stack().shape)")


@pytest.fixture(scope="module")
def gif(tmp_path_factory):
    from conftest import make_gif
    return make_gif(tmp_path_factory.mktemp("gif") / "a.gif", size="32x24", duration=0.2)


def checkout_copy(tmp_path):
    """The checkout's sources, without its build folders."""
    copy = tmp_path / "src"

    def ignore(folder, names):
        top = pathlib.Path(folder) == SOURCE
        return [n for n in names if n in (".git", "__pycache__") or (top and (n.startswith("build") or n == "out"))]

    shutil.copytree(SOURCE, copy, ignore=ignore)
    return copy


def test_pip_installs_it_offline_into_a_venv(tmp_path, gif):
    if subprocess.run([sys.executable, "-c", "import venv, ensurepip, setuptools, wheel"]).returncode != 0:
        pytest.skip("python3-venv, python3-setuptools and python3-wheel are needed (scripts/install-deps.sh)")
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    src = checkout_copy(tmp_path)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    subprocess.run([str(venv / "bin" / "pip"), "install", "-q", "--no-build-isolation", "--no-index", str(src)],
                   check=True, env=env, cwd=tmp_path)
    done = subprocess.run([str(venv / "bin" / "python"), "-c", CHECK, str(gif)], capture_output=True, text=True,
                          env=env, cwd=tmp_path, check=True)
    where, shape = done.stdout.splitlines()
    assert where.startswith(str(venv)) and shape == "5 (5, 24, 32, 4)"


def test_the_debian_package_holds_a_working_module(tmp_path, gif):
    if not (shutil.which("dpkg-deb") and shutil.which("dpkg-shlibdeps")):
        pytest.skip("dpkg-dev is needed to make the Debian package")
    src = checkout_copy(tmp_path)
    # Without a maintainer the script refuses, as cpack does for the other two packages.
    bare = {k: v for k, v in os.environ.items() if k not in ("IE_PACKAGE_MAINTAINER", "DEBFULLNAME", "DEBEMAIL")}
    refused = subprocess.run([str(src / "python" / "build-deb.sh"), str(tmp_path / "none")], capture_output=True,
                             text=True, env=bare)
    assert refused.returncode == 2 and "IE_PACKAGE_MAINTAINER" in refused.stderr
    env = {**bare, "IE_PACKAGE_MAINTAINER": "gifsplit test build <tests@gifsplit.org>"}
    deb = pathlib.Path(subprocess.run([str(src / "python" / "build-deb.sh"), str(tmp_path / "out")], check=True,
                                      capture_output=True, text=True, env=env).stdout.strip())
    assert deb.name.startswith("python3-gifsplit_") and deb.suffix == ".deb"
    field = lambda name: subprocess.run(["dpkg-deb", "-f", str(deb), name], capture_output=True, text=True,
                                        check=True).stdout.strip()
    assert field("Package") == "python3-gifsplit"
    assert field("Maintainer") == "gifsplit test build <tests@gifsplit.org>"
    depends = field("Depends")
    for needed in ("python3-numpy", "libpng16", "libstdc++6", "python3 (>= 3."):
        assert needed in depends, depends
    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    site = root / "usr" / "lib" / "python3" / "dist-packages"
    env = {**os.environ, "PYTHONPATH": str(site)}
    done = subprocess.run(["/usr/bin/python3", "-c", CHECK, str(gif)], capture_output=True, text=True, env=env,
                          cwd=tmp_path, check=True)
    where, shape = done.stdout.splitlines()
    assert where.startswith(str(site)) and shape == "5 (5, 24, 32, 4)"
