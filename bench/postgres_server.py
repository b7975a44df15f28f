"""A throwaway PostgreSQL server for the database recipes' tests and benchmark.

    with Server() as server:       # initdb and pg_ctl in a temporary folder
        os.environ.update(server.environment)   # PGHOST, PGPORT, PGUSER, PGDATABASE
        ...                        # psycopg.connect(), create_engine("postgresql+psycopg://")

It takes Debian's server binaries (the postgresql package puts them in
/usr/lib/postgresql/<major>/bin, off the PATH), or those that
ZAVRIK_POSTGRES_BIN names, or an initdb on the PATH. The server listens on a
Unix socket in its folder only, never on TCP, trusts every local connection,
and has fsync off: its data is thrown away with the folder when it stops.
initdb refuses to run as root, so as root the server runs as Debian's postgres
user (else nobody), which owns the folder; the clients connect over the socket
as the server's superuser, zavrik.
"""

from __future__ import annotations

import glob
import importlib.util
import os
import pwd
import shutil
import subprocess
import tempfile
from pathlib import Path

USER = "zavrik"
DATABASE = "postgres"
PORT = 5432  # names the socket file only: no TCP port is opened


def binaries() -> Path | None:
    """The folder with initdb, pg_ctl and postgres, or None."""
    named = os.environ.get("ZAVRIK_POSTGRES_BIN")
    if named:
        return Path(named) if (Path(named) / "initdb").exists() else None
    def major(initdb: str) -> int:
        folder = Path(initdb).parts[-3]  # /usr/lib/postgresql/<major>/bin/initdb
        return int(folder) if folder.isdigit() else 0

    debian = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"), key=major)
    if debian:
        return Path(debian[-1]).parent
    initdb = shutil.which("initdb")
    return Path(initdb).parent if initdb else None


def missing(packages: tuple[str, ...] = ()) -> str | None:
    """Why no server can be started here, or the first of the Python packages
    named that cannot be imported, or None. Where ZAVRIK_POSTGRES_REQUIRED is
    set (the test command's engines stage), a reason is an error instead."""
    reason = _server_missing()
    lacking = [name for name in packages if importlib.util.find_spec(name) is None]
    if reason is None and lacking:
        reason = "not installed: " + ", ".join(lacking)
    if reason is not None and os.environ.get("ZAVRIK_POSTGRES_REQUIRED"):
        raise RuntimeError(f"a PostgreSQL server is required here, and cannot be run: {reason}")
    return reason


def _server_missing() -> str | None:
    folder = binaries()
    if folder is None:
        return ("no PostgreSQL server binaries (initdb, pg_ctl): install Debian's postgresql "
                "package (tests/setup does as root), or name their folder in ZAVRIK_POSTGRES_BIN")
    if os.geteuid() == 0 and _server_user() is None:
        return "running as root with neither a postgres nor a nobody user to run the server as"
    if os.geteuid() == 0 and shutil.which("runuser") is None:
        return "running as root without runuser (util-linux) to start the server as another user"
    return None


def _server_user() -> pwd.struct_passwd | None:
    for name in ("postgres", "nobody"):
        try:
            return pwd.getpwnam(name)
        except KeyError:
            continue
    return None


class Server:
    """A server in a temporary folder, started on entry and stopped on exit."""

    def __init__(self) -> None:
        reason = _server_missing()
        if reason is not None:
            raise RuntimeError(reason)
        self.bin = binaries()
        self.folder = Path(tempfile.mkdtemp(prefix="zavrik-postgres-"))
        self.data = self.folder / "data"
        self._as: list[str] = []
        if os.geteuid() == 0:
            user = _server_user()
            os.chown(self.folder, user.pw_uid, user.pw_gid)
            self._as = ["runuser", "-u", user.pw_name, "--"]

    @property
    def environment(self) -> dict[str, str]:
        """libpq's variables: psycopg, SQLAlchemy and psql connect with no arguments."""
        return {"PGHOST": str(self.folder), "PGPORT": str(PORT), "PGUSER": USER,
                "PGDATABASE": DATABASE}

    @property
    def uri(self) -> str:
        """A libpq URI for the socket, as ADBC's driver takes it."""
        return f"postgresql:///{DATABASE}?host={self.folder}&port={PORT}&user={USER}"

    def version(self) -> str:
        """The server's own line, as `postgres --version` prints it."""
        return subprocess.run([str(self.bin / "postgres"), "--version"], capture_output=True,
                              text=True, check=True).stdout.strip()

    def _run(self, *command: str) -> None:
        # A sanitizer's runtime preloaded into the tests is not for the server.
        environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
        done = subprocess.run([*self._as, *command], capture_output=True, text=True,
                              cwd=self.folder, env=environment)
        if done.returncode != 0:
            log = self.folder / "log"
            tail = log.read_text(errors="replace")[-2000:] if log.exists() else ""
            raise RuntimeError(f"{' '.join(command)} failed:\n{done.stdout}{done.stderr}{tail}")

    def start(self) -> Server:
        self._run(str(self.bin / "initdb"), "-D", str(self.data), "-U", USER, "--auth=trust",
                  "-E", "UTF8", "--locale=C.UTF-8", "--no-sync")
        options = (f"-k {self.folder} -p {PORT} -c listen_addresses='' -c fsync=off "
                   "-c synchronous_commit=off -c full_page_writes=off")
        self._run(str(self.bin / "pg_ctl"), "-D", str(self.data), "-o", options, "-w",
                  "-l", str(self.folder / "log"), "start")
        return self

    def stop(self) -> None:
        if (self.data / "postmaster.pid").exists():
            self._run(str(self.bin / "pg_ctl"), "-D", str(self.data), "-m", "fast", "-w", "stop")
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self) -> Server:
        try:
            return self.start()
        except BaseException:
            self.stop()
            raise

    def __exit__(self, *exception: object) -> None:
        self.stop()


if __name__ == "__main__":
    # For the test stages: prints why no server can run here, and fails, or
    # prints nothing.
    import sys

    reason = missing()
    if reason:
        print(reason)
    sys.exit(1 if reason else 0)
