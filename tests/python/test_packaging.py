"""The module installs offline with pip into a virtual environment, and python/build-deb.sh makes
a Debian package of it that works where it is unpacked."""
import os
import pathlib
import shutil
import subprocess
import sys
import time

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


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    """python3-gifsplit made by python/build-deb.sh from a copy of the checkout."""
    if not (shutil.which("dpkg-deb") and shutil.which("dpkg-shlibdeps")):
        pytest.skip("dpkg-dev is needed to make the Debian package")
    tmp_path = tmp_path_factory.mktemp("deb")
    src = checkout_copy(tmp_path)
    # Without a maintainer the script refuses, as cpack does for the other two packages.
    bare = {k: v for k, v in os.environ.items() if k not in ("IE_PACKAGE_MAINTAINER", "DEBFULLNAME", "DEBEMAIL")}
    refused = subprocess.run([str(src / "python" / "build-deb.sh"), str(tmp_path / "none")], capture_output=True,
                             text=True, env=bare)
    assert refused.returncode == 2 and "IE_PACKAGE_MAINTAINER" in refused.stderr
    env = {**bare, "IE_PACKAGE_MAINTAINER": "gifsplit test build <tests@gifsplit.org>"}
    return pathlib.Path(subprocess.run([str(src / "python" / "build-deb.sh"), str(tmp_path / "out")], check=True,
                                       capture_output=True, text=True, env=env).stdout.strip())


def test_the_debian_package_holds_a_working_module(tmp_path, gif, deb):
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
    # Byte-compiled on install and cleaned on removal, as Debian's Python packages are.
    control = tmp_path / "control"
    subprocess.run(["dpkg-deb", "-e", str(deb), str(control)], check=True)
    assert "py3compile -p python3-gifsplit" in (control / "postinst").read_text()
    assert "py3clean -p python3-gifsplit" in (control / "prerm").read_text()
    assert (root / "usr" / "share" / "doc" / "python3-gifsplit" / "changelog.gz").is_file()


def test_lintian_finds_no_error_nor_warning_in_the_package(deb):
    if not shutil.which("lintian"):
        pytest.skip("lintian is not installed (scripts/install-deps.sh)")
    done = subprocess.run(["lintian", "--fail-on", "error,warning", str(deb)], capture_output=True, text=True)
    tags = [line for line in done.stdout.splitlines() if line[:2] in ("E:", "W:")]
    assert done.returncode == 0 and not tags, done.stdout + done.stderr


def dpkg(*args):
    """dpkg with args, waiting while another dpkg holds its lock."""
    deadline = time.monotonic() + 300
    while True:
        done = subprocess.run(["dpkg", *args], capture_output=True, text=True)
        if done.returncode == 0 or "lock" not in done.stderr or time.monotonic() > deadline:
            return done
        time.sleep(1)


def test_installed_imported_and_removed_it_leaves_no_file(tmp_path, gif, deb):
    if os.geteuid() != 0:
        pytest.skip("installing a package needs root")
    if subprocess.run(["dpkg-query", "-W", "python3-gifsplit"], capture_output=True).returncode == 0:
        pytest.skip("python3-gifsplit is installed on this system already: it is not this test's to remove")
    site = pathlib.Path("/usr/lib/python3/dist-packages")
    before = set(site.iterdir())
    installed = dpkg("-i", str(deb))
    try:
        assert installed.returncode == 0, installed.stderr
        listed = subprocess.run(["dpkg", "-L", "python3-gifsplit"], capture_output=True, text=True, check=True).stdout
        env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONDONTWRITEBYTECODE")}
        done = subprocess.run(["/usr/bin/python3", "-c", CHECK, str(gif)], capture_output=True, text=True, env=env,
                              cwd=tmp_path, check=True)
        assert done.stdout.splitlines() == [str(site / "gifsplit" / "__init__.py"), "5 (5, 24, 32, 4)"]
        assert list((site / "gifsplit" / "__pycache__").glob("__init__.cpython-*.pyc"))  # made on install
    finally:
        removed = dpkg("--purge", "python3-gifsplit")
    assert removed.returncode == 0, removed.stderr
    assert set(site.iterdir()) == before
    left = [p for p in listed.splitlines() if p.startswith(("/usr/lib/python3", "/usr/share/doc/python3-gifsplit"))
            and os.path.lexists(p) and not os.path.isdir(p)]
    assert not left and not os.path.lexists("/usr/share/doc/python3-gifsplit"), left
