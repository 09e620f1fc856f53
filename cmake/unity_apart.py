#!/usr/bin/env python3
"""How a unity build batches each target's sources, and which macros it drops after each.

In a unity batch a file sees what the batch's earlier files left behind: their anonymous
namespace (one per translation unit, so it is shared), their statics, their using-declarations
and -directives, their macros. A name one file keeps to itself can then hide or join another
file's names without any error (a constant of one test's anonymous namespace hid the one its
neighbour took from a using-directive). This scan, per target:
  - puts two files in one batch only if neither declares for itself a name the other looks up
    (file-local declarations, aliases and using-declarations, declarations no header makes,
    the names of a project namespace a using-directive nominates that the other file does not
    nominate too), an alias both declare alike in the same scope aside; batches follow the
    target's order, each file in the first with room;
  - keeps apart the files that define a macro before an include (it would miss a header an
    earlier file of the batch already included), that define a macro only where it is not
    defined yet (the header's would be dropped after them), that change the diagnostics
    without push and pop, that include a kernel <asm/...> header (it clashes with the C
    library's), whose test cases derive from a fixture of their anonymous namespace outside it
    (GCC accepts that only in the main file), that define a function some test wraps with the linker's --wrap
    (calls from the same translation unit would not reach the wrapper), and the sources of
    several targets (one source property serves them all);
  - lists every macro a batched file defines and does not undefine itself, to be undefined
    after each file of the target's batches.
Names are read from the text, not from a compiler: a name declared in an unusual form, or met
only inside a header, is not seen.

  unity_apart.py SOURCE_ROOT MANIFEST WRAPPED BATCH_SIZE OUT
MANIFEST: "target<TAB>file" lines; WRAPPED: one wrapped symbol a line; BATCH_SIZE: files a
batch at most (0: no limit). OUT gets "group<TAB>target<TAB>file<TAB>batch",
"apart<TAB>target<TAB>file<TAB>reason", "undef<TAB>target<TAB>macro" and, for the reader,
"clash<TAB>target<TAB>file<TAB>other file<TAB>name" lines.
"""

import functools
import os
import re
import sys
from collections import defaultdict

IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
TOKEN = re.compile(r"[A-Za-z_][A-Za-z0-9_]*|::|->|[0-9][0-9A-Za-z_.']*|\S")
KEYWORDS = {
    "alignas", "auto", "bool", "char", "class", "const", "consteval", "constexpr", "constinit",
    "decltype", "double", "enum", "explicit", "extern", "float", "friend", "inline", "int",
    "long", "mutable", "noexcept", "operator", "register", "short", "signed", "static",
    "struct", "template", "thread_local", "typedef", "typename", "union", "unsigned", "using",
    "virtual", "void", "volatile", "namespace", "return", "sizeof", "nullptr", "true", "false",
    "if", "else", "for", "while", "do", "switch", "case", "default", "break", "continue", "new",
    "delete", "this", "throw", "try", "catch", "public", "private", "protected", "final",
    "override", "requires", "concept", "static_assert", "static_cast", "const_cast",
    "reinterpret_cast", "dynamic_cast", "goto", "wchar_t", "char8_t", "char16_t", "char32_t",
}
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx")
HEADER_SUFFIXES = (".h", ".hh", ".hpp", ".hxx")


def strip(text):
    """The text with comments and string and character literals blanked, lines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i + 2)
            delim = text[i + 2:k]
            j = text.find(")" + delim + '"', k)
            j = n if j < 0 else j + len(delim) + 2
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


class Scan:
    """What one file declares and uses."""

    def __init__(self, path):
        with open(path, encoding="utf-8", errors="replace") as f:
            raw = f.read()
        # The project headers it includes, by file name.
        self.includes = [os.path.basename(h) for h in re.findall(r'^\s*#\s*include\s*"([^"]+)"', raw, re.M)]
        text = strip(raw)
        lines = text.replace("\\\n", " ").split("\n")
        code = []
        self.macros = []          # macros left defined at the end, in order
        self.problems = []        # reasons to keep the file apart whatever its target
        defined = {}
        guarded = set()
        seen_code_after_define = False
        define_before_include = None
        pragma_depth = 0
        pragma_unbalanced = False
        for line in lines:
            m = re.match(r"\s*#\s*(\w+)\s*(.*)", line)
            if not m:
                code.append(line)
                if line.strip():
                    seen_code_after_define = True
                continue
            directive, rest = m.group(1), m.group(2)
            code.append("")
            if directive == "define":
                name = IDENT.match(rest)
                if name:
                    defined[name.group(0)] = True
                    if define_before_include is None:
                        define_before_include = name.group(0)
            elif directive == "undef":
                name = IDENT.match(rest)
                if name:
                    defined.pop(name.group(0), None)
            elif directive == "include":
                if re.match(r"<asm/", rest):
                    self.problems.append("includes the kernel's " + rest.split()[0] + ", which clashes with the C library's")
                if define_before_include is not None and define_before_include in defined:
                    self.problems.append("defines " + define_before_include + " before an include")
                    define_before_include = ""
            elif directive == "ifndef":
                name = IDENT.match(rest)
                if name:
                    guarded.add(name.group(0))
            elif directive == "if":
                for name in re.findall(r"!\s*defined\s*\(?\s*(\w+)", rest):
                    guarded.add(name)
            elif directive == "pragma" and re.match(r"(GCC|clang)\s+diagnostic\s+", rest):
                what = rest.split()[2] if len(rest.split()) > 2 else ""
                if what == "push":
                    pragma_depth += 1
                elif what == "pop":
                    pragma_depth -= 1
                elif pragma_depth == 0:
                    pragma_unbalanced = True
        for name in guarded & set(defined):
            self.problems.append("defines " + name + " only where it is not defined yet")
        if pragma_unbalanced:
            self.problems.append("changes the diagnostics without push and pop")
        self.macros = list(defined)
        self.tokens = TOKEN.findall("\n".join(code))
        # The names this file looks up unqualified (not after . -> or ::).
        self.names = set(t for k, t in enumerate(self.tokens)
                         if IDENT.fullmatch(t) and (k == 0 or self.tokens[k - 1] not in (".", "->", "::")))
        self.local = set()           # file-local names: anonymous namespace, static, aliases
        self.aliases = {}            # alias -> (scope, what it names), for aliases in a namespace
        self.using = {}              # using-declarations at namespace scope: name -> what
        self.anonymous = set()       # the names of its anonymous namespace
        self.fixtures = set()        # the fixtures of cases outside the anonymous namespace
        self.external = set()        # the other functions and variables at namespace scope
        self.types = set()           # the other types, aliases and enumerators defined there
        self.directives = []         # namespaces nominated at namespace scope
        self.namespace_names = defaultdict(set)  # names declared in each named namespace
        self.definitions = set()     # functions this file declares at namespace scope
        self._declarations()
        for fixture in sorted(self.fixtures & self.anonymous):
            self.problems.append("has cases of " + fixture + " outside the anonymous namespace it is in")

    def _declarations(self):
        toks = self.tokens
        n = len(toks)
        stack = []  # ("anon" | name | "extern")
        i = 0
        while i < n:
            t = toks[i]
            if t == "}":
                if stack:
                    stack.pop()
                i += 1
                continue
            if t == ";":
                i += 1
                continue
            # One declaration at namespace scope: its tokens up to ; or the { that opens a
            # body or namespace.
            start = i
            depth = 0
            j = i
            while j < n:
                u = toks[j]
                if u in "([":
                    depth += 1
                elif u in ")]":
                    depth -= 1
                elif depth == 0 and u in (";", "{", "}"):
                    break
                j += 1
            stmt = toks[start:j]
            end = toks[j] if j < n else ";"
            if stmt[:1] == ["namespace"] and end == "{":
                name = "".join(stmt[1:]) or "anon"
                stack.append("anon" if name == "anon" else name)
                i = j + 1
                continue
            if stmt[:1] == ["extern"] and all(s == '"' for s in stmt[1:]) and end == "{":
                stack.append("extern")
                i = j + 1
                continue
            self._declaration(stmt, stack)
            if end == "{":
                body = j
                j = skip_group(self.tokens, j, "{", "}")
                if "enum" in stmt and not any(k in stmt for k in ("class", "struct")):
                    self._enumerators(toks[body + 1:j - 1], stack)
                # An initializer or a class body goes on to its semicolon; a function's body
                # ends the declaration.
                if "=" in stmt or any(s in ("class", "struct", "union", "enum", "typedef") for s in stmt):
                    while j < n and toks[j] not in (";", "}"):
                        j = skip_group(toks, j, "{", "}") if toks[j] == "{" else j + 1
                    if j < n and toks[j] == ";":
                        j += 1
                i = j
            elif end == "}":
                i = j
            else:
                i = j + 1

    def _enumerators(self, body, stack):
        """An unscoped enumeration's enumerators, declared in the scope around it."""
        depth = 0
        first = True
        for t in body:
            if t in ("(", "{", "["):
                depth += 1
            elif t in (")", "}", "]"):
                depth -= 1
            elif depth == 0 and t == ",":
                first = True
            elif first and IDENT.fullmatch(t):
                self._declaration([t], stack, enumerator=True)
                first = False

    def _declaration(self, stmt, stack, enumerator=False):
        if not stmt:
            return
        file_local = "anon" in stack
        named = [s for s in stack if s not in ("anon", "extern")]
        # template <...> in front
        k = 0
        while k < len(stmt) and stmt[k] == "template":
            k = skip_group(stmt, k + 1, "<", ">")
        s = stmt[k:]
        if not s:
            return
        if s[0] == "static" or (len(s) > 1 and s[0] in ("inline", "constexpr") and s[1] == "static"):
            file_local = True
        name = None
        is_function = False
        if s[0] == "using":
            if len(s) > 1 and s[1] == "namespace":
                self.directives.append("".join(s[2:]).lstrip(":"))
                return
            if "=" in s:
                name = s[1]
                self.aliases[name] = (tuple(stack), "".join(s[s.index("=") + 1:]))
            else:
                idents = [t for t in s[1:] if IDENT.fullmatch(t)]
                name = idents[-1] if idents else None
        elif s[0] == "typedef":
            idents = [t for t in s if IDENT.fullmatch(t) and t not in KEYWORDS]
            name = idents[-1] if idents else None
        elif s[0] in ("class", "struct", "union", "enum"):
            rest = [t for t in s[1:] if IDENT.fullmatch(t) and t not in KEYWORDS and t != "alignas"]
            name = rest[0] if rest else None
        elif IDENT.fullmatch(s[0]) and s[0].isupper() and len(s) > 1 and s[1] == "(":
            # A macro's invocation (TEST, TEST_F, ...). A case's class outside the anonymous
            # namespace deriving from a fixture inside it is one GCC accepts only in the main
            # file, which a batched file is not.
            if s[0] in ("TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P") and "anon" not in stack and len(s) > 2:
                self.fixtures.add(s[2])
            return
        else:
            prev = None
            qualified = False
            idx = 0
            while idx < len(s):
                t = s[idx]
                if t in ("__attribute__", "alignas", "decltype", "noexcept", "__declspec") and s[idx + 1:idx + 2] == ["("]:
                    idx = skip_group(s, idx + 1)
                    continue
                if t in ("(", "=", "[", ":", "{"):
                    if t == "(" and prev is not None:
                        is_function = True
                    break
                if t == "operator":
                    return
                if IDENT.fullmatch(t) and t not in KEYWORDS:
                    qualified = idx > 0 and s[idx - 1] == "::"
                    prev = t
                idx += 1
            if qualified:
                return  # the definition of a member or of something declared elsewhere
            name = prev
        if not name or name in KEYWORDS:
            return
        if s[0] == "using" and "=" not in s:
            self.using[name] = "".join(s[1:])
        elif file_local or s[0] == "using":
            self.local.add(name)
            if "anon" in stack:
                self.anonymous.add(name)
        else:
            if enumerator or s[0] in ("typedef", "class", "struct", "union", "enum", "using"):
                self.types.add(name)
            else:
                self.external.add(name)
            self.namespace_names["::".join(named)].add(name)
        if is_function and not file_local:
            self.definitions.add(name)


def skip_group(toks, i, opening="(", closing=")"):
    """The index after the bracketed group that starts at i."""
    depth = 0
    while i < len(toks):
        if toks[i] == opening:
            depth += 1
        elif toks[i] == closing:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def main():
    root, manifest, wrapped_file, batch_size, out = sys.argv[1:6]
    batch_size = int(batch_size)
    targets = defaultdict(list)
    with open(manifest) as f:
        for line in f:
            if line.strip():
                target, path = line.rstrip("\n").split("\t")
                targets[target].append(path)
    with open(wrapped_file) as f:
        wrapped = set(line.strip() for line in f if line.strip())

    scans = {}

    def scan(path):
        if path not in scans:
            scans[path] = Scan(path)
        return scans[path]

    # The names each project namespace declares, from the tree's headers and sources, for the
    # using-directives that nominate them; the names the headers declare, which every file
    # that includes them sees in any build.
    namespace_names = defaultdict(set)
    header_names = set()
    headers = defaultdict(list)  # file name -> paths
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if not d.startswith(".") and d != "build"]
        for fn in filenames:
            if fn.endswith(HEADER_SUFFIXES) or fn.endswith(SOURCE_SUFFIXES):
                path = os.path.join(dirpath, fn)
                try:
                    sc = scan(path)
                except OSError:
                    continue
                for ns, names in sc.namespace_names.items():
                    namespace_names[ns].update(names)
                if fn.endswith(HEADER_SUFFIXES):
                    header_names |= sc.external
                    headers[fn].append(path)

    @functools.lru_cache(maxsize=None)
    def nominated_names(ns):
        names = set()
        for known, declared in namespace_names.items():
            if known == ns or known.endswith("::" + ns):
                names |= declared
        return names

    @functools.lru_cache(maxsize=None)
    def included(name):
        """Every project header a header of this file name includes, itself too."""
        seen = set()
        todo = [name]
        while todo:
            h = todo.pop()
            if h in seen:
                continue
            seen.add(h)
            for path in headers.get(h, []):
                todo.extend(scan(path).includes)
        return frozenset(seen)

    @functools.lru_cache(maxsize=None)
    def header_declarations(path):
        """What the project headers a file includes declare at namespace scope."""
        names = set()
        for name in scan(path).includes:
            for h in included(name):
                for hp in headers.get(h, []):
                    sc = scan(hp)
                    names |= sc.external | sc.types | sc.local | set(sc.using)
        return frozenset(names)

    owners = defaultdict(set)
    for target, files in targets.items():
        for p in files:
            owners[p].add(target)

    lines = []
    for target in sorted(targets):
        files = [p for p in targets[target] if os.path.exists(p)]
        apart = {}
        for p in files:
            sc = scan(p)
            if sc.problems:
                apart[p] = sc.problems[0]
            elif sc.definitions & wrapped:
                apart[p] = "defines the wrapped " + sorted(sc.definitions & wrapped)[0]
            elif len(owners[p]) > 1:
                apart[p] = "is a source of several targets"
        # What each file leaves behind for the batch's next files.
        left = {}
        for p in files:
            sc = scan(p)
            # A function or variable a header declares is the same one in every file; a type
            # or enumerator defined here is this file's own.
            left[p] = sc.local | sc.types | (sc.external - header_names)

        def clash(a, b):
            """A name one of the two files declares for itself and the other names."""
            for x, y in ((a, b), (b, a)):
                sx, sy = scan(x), scan(y)
                # The same alias of the same scope declared twice names one type: C++ allows
                # the second declaration.
                common = (left[x] & sy.names) - {name for name, alias in sx.aliases.items()
                                                 if sy.aliases.get(name) == alias}
                # A type or enumerator of its own that a header of the other declares too.
                common |= (sx.types | (sx.external - header_names)) & (header_declarations(y) - header_declarations(x))
                # A namespace's names that the other file nominates itself change nothing.
                for ns in set(sx.directives) - set(sy.directives):
                    common |= nominated_names(ns) & sy.names
                if common:
                    return min(common)
                for name, what in sx.using.items():
                    if name in sy.names and sy.using.get(name) != what:
                        return name
            return None

        # Batches in the target's order, each file in the first batch with room that holds no
        # file it clashes with.
        batches = []
        for p in files:
            if p in apart:
                continue
            for batch in batches:
                if batch_size and len(batch) >= batch_size:
                    continue
                found = [(q, clash(p, q)) for q in batch]
                found = [(q, name) for q, name in found if name]
                if not found:
                    batch.append(p)
                    break
                for q, name in found:
                    lines.append("clash\t%s\t%s\t%s\t%s" % (target, p, q, name))
            else:
                batches.append([p])
        for p in sorted(apart):
            lines.append("apart\t%s\t%s\t%s" % (target, p, apart[p]))
        for number, batch in enumerate(batches):
            for p in batch:
                lines.append("group\t%s\t%s\tbatch_%d" % (target, p, number))
        macros = []
        for batch in batches:
            for p in batch:
                for m in scan(p).macros:
                    if m not in macros:
                        macros.append(m)
        for m in macros:
            lines.append("undef\t%s\t%s" % (target, m))
    with open(out, "w") as f:
        f.write("\n".join(lines) + ("\n" if lines else ""))


if __name__ == "__main__":
    main()
