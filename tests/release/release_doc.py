#!/usr/bin/env python3
"""The release's pages held to the build: each subcommand reads a claim of
release/INTEGRATION.md or release/DEVKIT.md and checks it against what the
build made (its files, the DLL's tables, the PDB, the toolchain's own
libraries), printing what it compared. Exit status 1, with every mismatch
on a line of its own, when the page and the build disagree.

Standard library only, and the LLVM tools the Windows build uses
(llvm-readobj, llvm-pdbutil, llvm-nm, llvm-ar, llvm-objdump,
llvm-symbolizer), named on the command line.
"""

import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

MISMATCHES = []


def mismatch(text):
    MISMATCHES.append(text)
    print("MISMATCH: " + text)


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


# --- the pages -------------------------------------------------------------


def page_lines(path):
    return Path(path).read_text(encoding="utf-8").splitlines()


def section(lines, heading):
    """The lines under the heading line `heading` ("## Crash dumps"), up to
    the next heading of its level or above; headings inside fenced blocks
    are text."""
    level = len(heading) - len(heading.lstrip("#"))
    inside, fenced, found = [], False, False
    for line in lines:
        if line.startswith("```"):
            fenced = not fenced
        if not fenced and line.startswith("#"):
            depth = len(line) - len(line.lstrip("#"))
            if found and depth <= level:
                break
            if line.strip() == heading:
                found = True
                continue
        if found:
            inside.append(line)
    if not found:
        sys.exit(f"no section \"{heading}\"")
    return inside


def fenced_blocks(lines):
    """Each fenced block as (info string, its lines)."""
    blocks, current, info = [], None, ""
    for line in lines:
        if line.startswith("```"):
            if current is None:
                current, info = [], line[3:].strip()
            else:
                blocks.append((info, current))
                current = None
        elif current is not None:
            current.append(line)
    return blocks


def tables(lines):
    """Each table as its rows, each row its cells; the header row first, the
    rule under it left out."""
    found, current = [], []
    for line in lines + [""]:
        if line.startswith("|"):
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            if not all(re.fullmatch(r":?-+:?", cell) for cell in cells):
                current.append(cells)
        elif current:
            found.append(current)
            current = []
    return found


def ticked(cell):
    return re.findall(r"`([^`]+)`", cell)


def paragraph(lines, start):
    """The paragraph that begins with `start` ("**TLS callbacks.**"), one line."""
    for index, line in enumerate(lines):
        if line.startswith(start):
            text = []
            for following in lines[index:]:
                if not following.strip():
                    break
                text.append(following.strip())
            return " ".join(text)
    sys.exit(f"no paragraph beginning {start}")


# --- a PE image, read as Windows' loader reads it ----------------------------


class Image:
    def __init__(self, path):
        self.data = Path(path).read_bytes()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        if self.data[pe:pe + 4] != b"PE\0\0":
            sys.exit(f"{path} is not a PE image")
        coff = pe + 4
        (_, sections, self.time_stamp, _, _, optional_size, _) = struct.unpack_from("<HHIIIHH", self.data, coff)
        optional = coff + 20
        if struct.unpack_from("<H", self.data, optional)[0] != 0x20B:
            sys.exit(f"{path} is not a PE32+ image")
        self.image_base = struct.unpack_from("<Q", self.data, optional + 24)[0]
        self.dll_characteristics = struct.unpack_from("<H", self.data, optional + 70)[0]
        directories = optional + 112
        count = struct.unpack_from("<I", self.data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", self.data, directories + 8 * i) for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", self.data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), rva, max(virtual_size, raw_size), raw_offset))

    def at(self, rva, size):
        for _, start, length, raw in self.sections:
            if start <= rva < start + length:
                offset = raw + rva - start
                return self.data[offset:offset + size]
        sys.exit(f"RVA {rva:#x} lies in no section")

    def tls_callbacks(self):
        rva, size = self.directories[9]
        if not size:
            return []
        callbacks_va = struct.unpack_from("<Q", self.at(rva, 40), 24)[0]
        found, at = [], callbacks_va - self.image_base
        while True:
            pointer = struct.unpack("<Q", self.at(at, 8))[0]
            if not pointer:
                return found
            found.append(pointer - self.image_base)
            at += 8

    def debug_entries(self):
        """(type, time stamp) of each debug directory entry."""
        rva, size = self.directories[6]
        raw = self.at(rva, size)
        return [(struct.unpack_from("<I", raw, 28 * i + 12)[0], struct.unpack_from("<I", raw, 28 * i + 4)[0])
                for i in range(size // 28)]


# --- the PDB ------------------------------------------------------------------


def pdb_modules(pdbutil, pdb):
    """(module name, object or archive it came from), by module index."""
    text = run([pdbutil, "dump", "--modules", pdb])
    modules = []
    for match in re.finditer(r"Mod (\d+) \| `([^`]*)`:\s*\n\s*Obj: `([^`]*)`", text):
        modules.append((match.group(2), match.group(3)))
    if not modules:
        sys.exit(f"no modules read from {pdb}")
    return modules


def pdb_publics(pdbutil, pdb):
    """Public symbol name -> (section, offset)."""
    text = run([pdbutil, "dump", "--publics", pdb])
    return {m.group(1): (int(m.group(2)), int(m.group(3)))
            for m in re.finditer(r"S_PUB32 \[size = \d+\] `([^`]+)`\n\s+flags = [^,]+, addr = (\d+):(\d+)", text)}


def section_contributions(pdbutil, pdb):
    """(section, offset, size, module index) of each contribution."""
    text = run([pdbutil, "dump", "--section-contribs", pdb])
    return [(int(m.group(2)), int(m.group(3)), int(m.group(4)), int(m.group(1)))
            for m in re.finditer(r"mod = (\d+), (\d+):(\d+), size = (\d+)", text)]


# --- objects and their references --------------------------------------------


def undefined_symbols(nm, path):
    names = set()
    for line in run([nm, "-u", path]).splitlines():
        name = line.split()[-1]
        names.add(name[len("__imp_"):] if name.startswith("__imp_") else name)
    return names


def defined_symbols(nm, path):
    return {line.split()[-1] for line in run([nm, "--defined-only", path]).splitlines() if line.strip()}


def imports_of(objdump, dll):
    """DLL name (lower case) -> its imported functions."""
    text = run([objdump, "-p", dll])
    imports, current = {}, None
    for line in text.splitlines():
        name = re.match(r"\s*DLL Name: (\S+)", line)
        if name:
            current = imports.setdefault(name.group(1).lower(), set())
            continue
        if line.startswith("The Export"):
            break
        entry = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)
        if current is not None and entry:
            current.add(entry.group(1))
    return imports


def plugin_objects(args):
    """The plug-in's compiled sources (its resource is no code)."""
    return [path for path in args.plugin_objects.split(",") if path.endswith(".obj")]


class Objects:
    """The object files a PDB's modules came from, by the names the page
    gives them: a plug-in source ("worker.cpp") or a runtime member
    ("pseudo-reloc.o")."""

    def __init__(self, args):
        self.args = args
        self.plugin = {Path(p).name[: -len(".obj")]: p for p in plugin_objects(args)}
        self.modules = pdb_modules(args.pdbutil, args.pdb)
        self.scratch = Path(tempfile.mkdtemp(prefix="release_doc."))
        self.cache = {}

    def path(self, name):
        if name in self.plugin:
            return self.plugin[name]
        for module, origin in self.modules:
            if module == name or module.endswith("-" + name) or module.endswith("/" + name):
                if origin.endswith(".a"):
                    folder = self.scratch / str(len(self.cache))
                    folder.mkdir()
                    run([self.args.llvm_ar, "x", origin, module], cwd=folder)
                    return str(folder / module)
                return origin
        mismatch(f"the page names {name}, which no module of the PDB came from")
        return None

    def undefined(self, name):
        if name not in self.cache:
            path = self.path(name)
            self.cache[name] = undefined_symbols(self.args.nm, path) if path else set()
        return self.cache[name]


# --- the checks -----------------------------------------------------------------


def check_imports(args):
    """The page's table of imports against the DLL's import table: the same
    functions of the same DLLs, each called from an object the row names;
    every call of the plug-in's own objects into another DLL in a row that
    names the object; and the relocation list the page calls empty, empty."""
    rows = tables(section(page_lines(args.page), "## For reviewers"))[0][1:]
    actual = imports_of(args.objdump, args.dll)
    documented = {}
    objects = Objects(args)
    for dll_cell, functions_cell, objects_cell, _ in rows:
        dll = ticked(dll_cell)[0].lower()
        functions, names = ticked(functions_cell), ticked(objects_cell)
        documented.setdefault(dll, set()).update(functions)
        for function in functions:
            if not any(function in objects.undefined(name) for name in names):
                mismatch(f"{function} ({dll}) is called from none of {', '.join(names)}")
    for dll in sorted(set(actual) | set(documented)):
        for function in sorted(actual.get(dll, set()) - documented.get(dll, set())):
            mismatch(f"the DLL imports {function} from {dll}, which the page does not list")
        for function in sorted(documented.get(dll, set()) - actual.get(dll, set())):
            mismatch(f"the page lists {function} from {dll}, which the DLL does not import")
    for name in objects.plugin:
        for function in sorted(objects.undefined(name)):
            dlls = [dll for dll, functions in actual.items() if function in functions]
            if dlls and not any(ticked(row[0])[0].lower() in dlls and function in ticked(row[1])
                                and name in ticked(row[2]) for row in rows):
                mismatch(f"{name} calls {function} of {dlls[0]}: no row names both")
    publics = pdb_publics(args.pdbutil, args.pdb)
    start, end = publics.get("__RUNTIME_PSEUDO_RELOC_LIST__"), publics.get("__RUNTIME_PSEUDO_RELOC_LIST_END__")
    if start is None or start != end:
        mismatch(f"the runtime's relocation list is not empty: {start} to {end}")
    print(f"{sum(len(f) for f in actual.values())} imports of {len(actual)} DLLs, as the page lists them")


NUMBERS = {"one": 1, "two": 2, "three": 3, "four": 4}


def check_tls(args):
    """The TLS callbacks: as many as the page says, all in the runtime
    member it names, the first the function it names; and none of the
    plug-in's objects with thread-local data, a TLS callback or an
    initializer."""
    text = paragraph(section(page_lines(args.page), "## For reviewers"), "**TLS callbacks.**")
    said = re.search(r"lists (\w+) callbacks", text)
    names = ticked(text)
    member, first = names[0], names[1]
    callbacks = Image(args.dll).tls_callbacks()
    if not said or NUMBERS.get(said.group(1)) != len(callbacks):
        mismatch(f"the page speaks of \"{said.group(0) if said else '?'}\"; the DLL has {len(callbacks)}")
    image = Image(args.dll)
    modules = pdb_modules(args.pdbutil, args.pdb)
    contributions = section_contributions(args.pdbutil, args.pdb)
    for rva in callbacks:
        owner = None
        for section_number, offset, size, module in contributions:
            if not 0 < section_number <= len(image.sections):
                continue
            start = image.sections[section_number - 1][1] + offset
            if start <= rva < start + size:
                owner = modules[module][0]
        if not owner or not (owner == member or owner.endswith("-" + member)):
            mismatch(f"the TLS callback at {rva:#x} lies in {owner}, not in {member}")
    publics = pdb_publics(args.pdbutil, args.pdb)
    if first not in publics:
        mismatch(f"the PDB has no symbol {first}")
    elif callbacks:
        section_number, offset = publics[first]
        if image.sections[section_number - 1][1] + offset != callbacks[0]:
            mismatch(f"the first TLS callback is not {first}")
    for path in plugin_objects(args):
        headers = run([args.objdump_llvm, "-h", path])
        for name in re.findall(r"^\s*\d+ (\S+)", headers, re.M):
            if name.startswith((".tls", ".CRT$XL", ".CRT$XI", ".CRT$XC", ".ctors", ".init_array")):
                mismatch(f"{Path(path).name} has the section {name}: code or data of its own at load")
    print(f"TLS callbacks at {', '.join(hex(c) for c in callbacks)}, in {member}")


def check_time_stamp(args):
    """The PE header's time stamp is the one lld writes for /Brepro: the
    debug directory has a Repro entry, and every entry the header's stamp."""
    image = Image(args.dll)
    entries = image.debug_entries()
    if not any(kind == 16 for kind, _ in entries):
        mismatch("the debug directory has no Repro entry")
    for kind, stamp in entries:
        if stamp != image.time_stamp:
            mismatch(f"debug entry {kind} is stamped {stamp:#x}, the header {image.time_stamp:#x}")
    print(f"time stamp {image.time_stamp:#010x} in the header and {len(entries)} debug entries, Repro among them")


def check_control_flow_guard(args):
    """No Control Flow Guard, for the page's reasons: the DLL has neither the
    flag nor a load configuration; the runtime has no load configuration to
    give; and a -mguard=cf link fails on the guard's function pointer."""
    image = Image(args.dll)
    if image.dll_characteristics & 0x4000:
        mismatch("the DLL has GUARD_CF: the page says it has not")
    if image.directories[10][1]:
        mismatch("the DLL has a load configuration: the page says it has not")
    for library in args.runtime.split(","):
        if "_load_config_used" in defined_symbols(args.nm, library):
            mismatch(f"{library} defines _load_config_used: the runtime has a load configuration now")
    with tempfile.TemporaryDirectory() as scratch:
        source = Path(scratch) / "guarded.c"
        source.write_text("typedef int (*call)(void);\n__declspec(dllexport) int guarded(call f) { return f(); }\n")
        link = subprocess.run(args.cc.split(",") + ["-mguard=cf", "-shared", "-o", str(Path(scratch) / "g.dll"),
                                                    str(source)], capture_output=True, text=True)
        if link.returncode == 0 or "__guard_dispatch_icall_fptr" not in link.stderr:
            mismatch(f"a -mguard=cf link does not fail on __guard_dispatch_icall_fptr:\n{link.stderr}")
    print("no GUARD_CF, no load configuration; the runtime offers neither")


def check_stack_protector(args):
    """Not on Windows, for the page's reason: the DLL has no stack protector;
    the runtime's libraries have none; GCC's libssp sets its canary up in a
    constructor that calls CryptAcquireContextA."""
    publics = pdb_publics(args.pdbutil, args.pdb)
    for name in ("__stack_chk_fail", "__stack_chk_guard"):
        if name in publics:
            mismatch(f"the DLL has {name}: the page says it has no stack protector")
    for library in args.runtime.split(","):
        if {"__stack_chk_guard", "__stack_chk_fail"} & defined_symbols(args.nm, library):
            mismatch(f"{library} has a stack protector now: turn it on, and say so")
    with tempfile.TemporaryDirectory() as scratch:
        run([args.llvm_ar, "x", args.libssp, "ssp.o"], cwd=scratch)
        member = str(Path(scratch) / "ssp.o")
        if "__stack_chk_guard" not in defined_symbols(args.nm, member):
            mismatch(f"ssp.o of {args.libssp} has no canary")
        if "CryptAcquireContextA" not in undefined_symbols(args.nm, member):
            mismatch(f"ssp.o of {args.libssp} does not call CryptAcquireContextA")
        if not re.search(r"^\s*\d+ \.ctors", run([args.objdump_llvm, "-h", member]), re.M):
            mismatch(f"ssp.o of {args.libssp} has no constructor")
    print("no stack protector in the DLL; the runtime has none, libssp's runs at load")


def check_crash_dump(args):
    """The llvm-symbolizer recipe, run as the page gives it in the release
    folder that installing the build gives: the offset it uses is the one
    the page's dump frame names and the address of the function it shows;
    the output is the page's. And the PDB's source paths: relative to the
    tree the page names, each resolving under a folder that holds the
    source tree to a file of its checksum."""
    lines = section(page_lines(args.page), "## Crash dumps")
    blocks = fenced_blocks(lines)
    recipe = next(block for info, block in blocks if info == "sh" and any("llvm-symbolizer" in l for l in block))
    with tempfile.TemporaryDirectory() as release:
        run([args.cmake, "--install", args.build, "--prefix", release])
        return symbolize_and_resolve(args, lines, blocks, recipe, release)


def symbolize_and_resolve(args, lines, blocks, recipe, release):
    expected = blocks[blocks.index(("sh", recipe)) + 1][1]
    archive = next(block for info, block in blocks if info == "sh" and any("git archive" in l for l in block))
    text = "\n".join(lines)
    offset = re.search(r"--relative-address (0x[0-9A-Fa-f]+)", "\n".join(recipe)).group(1)
    for frame in set(re.findall(r"mox_token_bucket_1\+(0x[0-9A-Fa-f]+)", text)):
        if int(frame, 16) != int(offset, 16):
            mismatch(f"the page's frame +{frame} is not the recipe's offset {offset}")
    dll = str(Path(release) / "bin" / "mox_token_bucket.1.dll")
    pdb = str(Path(release) / "bin" / "mox_token_bucket.1.pdb")
    function = expected[-2]
    exports = run([args.readobj, "--coff-exports", dll])
    rva = re.search(rf"Name: {re.escape(function)}\n\s+RVA: (0x[0-9A-F]+)", exports)
    if not rva or int(rva.group(1), 16) != int(offset, 16):
        mismatch(f"{function} is at {rva.group(1) if rva else 'no address'}, not at the page's {offset}")
    shell = subprocess.run(["sh", "-e", "-c", "\n".join(recipe)], cwd=release, capture_output=True, text=True,
                           env=dict(os.environ, PATH=os.pathsep.join([args.tools, os.environ["PATH"]])))
    output = [line.rstrip() for line in shell.stdout.replace("\r", "").splitlines()]
    while output and not output[-1]:
        output.pop()
    print("the recipe gives:\n" + "\n".join(output))
    if shell.returncode or output != expected:
        mismatch("the recipe's output is not the page's:\n" + "\n".join(output) + shell.stderr)

    root = re.search(r"--prefix=([^/ ]+)/", "\n".join(archive)).group(1)
    files = run([args.pdbutil, "dump", "--files", pdb])
    recorded = re.findall(r"\(MD5: ([0-9A-F]+)\) (\S+)", files)
    ours = [(md5, path) for md5, path in recorded if not path.startswith(("/usr/", "C:", "c:"))]
    if not ours:
        mismatch("the PDB names no source of the plug-in with a checksum")
    with tempfile.TemporaryDirectory() as scratch:
        (Path(scratch) / root).symlink_to(args.source, target_is_directory=True)
        for md5, path in ours:
            if path.startswith("/") or not path.startswith(root + "\\"):
                mismatch(f"the PDB names {path}, not a path under {root}")
                continue
            found = Path(scratch) / path.replace("\\", "/")
            if not found.is_file():
                mismatch(f"{path} resolves to no file under a folder that holds {root}")
            elif hashlib.md5(found.read_bytes()).hexdigest().upper() != md5:
                mismatch(f"{path} resolves to a file of another checksum than the PDB's")
    sample = re.search(r"`(" + re.escape(root) + r"\\[^`]+)`", text)
    if not sample or sample.group(1) not in [path for _, path in ours]:
        mismatch(f"the page's example path {sample.group(1) if sample else '?'} is none of the PDB's")
    for source in args.plugin_sources.split(","):
        if (root + "\\" + source.replace("/", "\\")) not in [path for _, path in ours]:
            mismatch(f"the PDB does not name {source}")
    print(f"{len(ours)} source files of the PDB resolve under {root}, checksums and all")


def check_files(args):
    """A page's table of files, one column, against the files of the tree."""
    rows = tables(section(page_lines(args.page), args.heading))[0]
    column = rows[0].index(args.column)
    documented = {name for row in rows[1:] for name in ticked(row[column])}
    expected = set(args.expected.split(","))
    for name in sorted(expected - documented):
        mismatch(f"the tree holds {name}, which the page's table does not list")
    for name in sorted(documented - expected):
        mismatch(f"the page's table lists {name}, which the tree does not hold")
    print(f"{len(documented)} files of the {args.column} column, as the tree holds them")


def check_cmake_lines(args):
    """Each line of the page's CMake listing is a line of the file the tests
    build."""
    blocks = fenced_blocks(section(page_lines(args.page), args.heading))
    listing = next(block for info, block in blocks if info == "cmake")
    built = {line.strip() for line in Path(args.file).read_text().splitlines()}
    for line in listing:
        if line.strip() and line.strip() not in built:
            mismatch(f"the page's line \"{line}\" is not in {args.file}")
    print(f"the page's {len(listing)} lines are those of {args.file}")


def check_sample_run(args):
    """A page's sample output, line by line in order, in a real run's output,
    whatever a path or a number of seconds in it is."""
    blocks = fenced_blocks(section(page_lines(args.page), args.heading))
    sample = next(block for info, block in blocks if info == "text")
    output = Path(args.output).read_text(errors="replace").replace("\r", "").splitlines()
    at = 0
    for line in sample:
        pattern = re.escape(line)
        pattern = re.sub(r"(loaded\\ )\S+?(;)", r"\1\\S+\2", pattern)
        pattern = re.sub(r"\d+(?=\\ s,)", r"[0-9.]+", pattern)
        while at < len(output) and not re.fullmatch(pattern, output[at]):
            at += 1
        if at == len(output):
            mismatch(f"the run printed no line like the page's \"{line}\" where the page has it")
            break
        at += 1
    print(f"the page's {len(sample)} sample lines, in the run's output")


def print_block(args):
    """The index-th fenced block of a section, for a test that runs it."""
    blocks = fenced_blocks(section(page_lines(args.page), args.heading))
    sys.stdout.write("\n".join(blocks[args.index][1]) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("check", choices=["imports", "tls", "time-stamp", "control-flow-guard", "stack-protector",
                                          "crash-dump", "files", "cmake-lines", "sample-run", "block"])
    parser.add_argument("--page", required=True)
    for option in ["dll", "pdb", "objdump", "objdump-llvm", "pdbutil", "readobj", "nm", "llvm-ar", "plugin-objects",
                   "plugin-sources", "runtime", "libssp", "cc", "build", "tools", "source", "heading", "column",
                   "expected", "file", "output", "cmake"]:
        parser.add_argument("--" + option, default="")
    parser.add_argument("--index", type=int, default=0)
    args = parser.parse_args()
    {"imports": check_imports, "tls": check_tls, "time-stamp": check_time_stamp,
     "control-flow-guard": check_control_flow_guard, "stack-protector": check_stack_protector,
     "crash-dump": check_crash_dump, "files": check_files, "cmake-lines": check_cmake_lines,
     "sample-run": check_sample_run, "block": print_block}[args.check](args)
    if MISMATCHES:
        print(f"{len(MISMATCHES)} claims of {args.page} do not hold")
        sys.exit(1)


if __name__ == "__main__":
    main()
