#!/usr/bin/env python3
"""Prints a one-line apt sources list with a deb-src entry for every binary
repository the system's apt is configured with: the same mirror, suite,
component and signing keys, so that the source package apt fetches through
it is verified as the system's binary packages are."""
import re
import subprocess


def stanzas(text):
    for block in re.split(r"\n\s*\n", text):
        fields, key = {}, None
        for line in block.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0].isspace() and key:
                fields[key] += "\n" + line.strip()
            elif ":" in line:
                key, value = line.split(":", 1)
                key = key.strip().lower()
                fields[key] = value.strip()
        yield fields


def signed_by(entry):
    """The Signed-By of the sources entry "FILE:LINE", or None."""
    path, _, line = entry.rpartition(":")
    try:
        text = open(path, encoding="utf-8").read()
    except OSError:
        return None
    if path.endswith(".sources"):
        lines = text.splitlines(keepends=True)
        start = int(line) - 1
        # The stanza that holds the line (apt counts from the stanza's start).
        stanza = "".join(lines[start:]).split("\n\n", 1)[0]
        for fields in stanzas(stanza):
            return fields.get("signed-by")
        return None
    options = re.match(r"\s*deb\s+\[([^\]]*)\]", text.splitlines()[int(line) - 1])
    if options:
        found = re.search(r"signed-by=(\S+)", options.group(1))
        return found.group(1) if found else None
    return None


def main():
    out = subprocess.run(["apt-get", "indextargets"], check=True, capture_output=True, text=True).stdout
    seen = []
    for target in stanzas(out):
        if target.get("target-of") != "deb" or target.get("trusted") != "yes":
            continue
        key = (target["repo-uri"], target["release"], target["component"],
               signed_by(target.get("sourcesentry", "")))
        if key not in seen:
            seen.append(key)
    for uri, suite, component, keys in seen:
        option = ""
        if keys and "\n" not in keys and "-----BEGIN" not in keys:
            option = "[signed-by=%s] " % keys
        print("deb-src %s%s %s %s" % (option, uri, suite, component))


if __name__ == "__main__":
    main()
