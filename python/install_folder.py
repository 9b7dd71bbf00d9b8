"""Prints where this Python looks for modules under PREFIX, relative to it:
its user folder when PREFIX is its user base (~/.local:
lib/python3.11/site-packages), the site folder it searches under PREFIX
(Debian's /usr/local: lib/python3.11/dist-packages), else its user scheme's
folder for a base of that name, the one PYTHONUSERBASE=PREFIX makes it search.

    python3 install_folder.py PREFIX
"""

import os
import site
import sys
import sysconfig


def main(given):
    prefix = os.path.realpath(os.path.expanduser(given))

    def under(folder):
        folder = os.path.realpath(folder)
        return os.path.relpath(folder, prefix) if folder.startswith(prefix + os.sep) else None

    if site.ENABLE_USER_SITE is not False and os.path.realpath(site.getuserbase()) == prefix:
        found = under(site.getusersitepackages())
        if found:
            return found
    # A folder of the prefix itself first: /usr/local's, not /usr's.
    found = [f for f in map(under, site.getsitepackages()) if f]
    found.sort(key=lambda f: not f.startswith("lib" + os.sep))
    if found:
        return found[0]
    scheme = "posix_user" if "posix_user" in sysconfig.get_scheme_names() else "posix_prefix"
    found = under(sysconfig.get_path("platlib", scheme,
                                     vars={"userbase": prefix, "base": prefix, "platbase": prefix}))
    return found or "lib/python%d.%d/site-packages" % sys.version_info[:2]


if __name__ == "__main__":
    print(main(sys.argv[1]), end="")
