"""A folder whose every read waits, as a hung network share or a failing disk does: a FUSE
file system (fusepy) showing the files of a backing folder, each read of a file answered only
after DELAY seconds. Looking at files (stat, listing) does not wait.

    /usr/bin/python3 stalled_folder.py BACKING MOUNTPOINT DELAY

Runs in the foreground until unmounted (fusermount -u MOUNTPOINT).
"""
import errno
import os
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


class StalledFolder(Operations):
    def __init__(self, backing, delay):
        self.backing = backing
        self.delay = delay

    def _path(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self._path(path))
        except OSError as e:
            raise FuseOSError(e.errno)
        return {key: getattr(st, key) for key in
                ("st_mode", "st_size", "st_nlink", "st_uid", "st_gid", "st_atime", "st_mtime", "st_ctime", "st_ino")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        return os.open(self._path(path), os.O_RDONLY)

    def read(self, path, size, offset, fh):
        time.sleep(self.delay)
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)
        return 0


if __name__ == "__main__":
    backing, mountpoint, delay = sys.argv[1], sys.argv[2], float(sys.argv[3])
    # direct_io: every read reaches this process, none is answered from the page cache.
    FUSE(StalledFolder(backing, delay), mountpoint, foreground=True, nothreads=False, direct_io=True,
         allow_other=False, ro=True)
