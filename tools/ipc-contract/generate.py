#!/usr/bin/env python3
"""Build step: turns the IPC contract table into the code that both sides use.

  generate.py --cpp DIR          command list header and one wrapper source per area
  generate.py --catalogue FILE   the table as the IPC tests walk it
  generate.py --typescript DIR   argument, result and payload types for the pages, and
                                 a reader of each command's answer that refuses a wrong shape
  generate.py --list-cpp         the files --cpp writes, one a line
  generate.py --check-typescript DIR   fails when DIR differs from what --typescript writes
  generate.py --format           rewrites the tables in their canonical layout

A command whose answer depends on the action of its request has "result":
"by-action", and its actions in "actions": for each action the record of the
request's other keys and the answer's kind.

Kinds: string, bool, u8, u16, i16, u32, i32, u64, i64, f32, f64, null, bytes, json,
list<K>, opt<K>, map<K> (an object of any keys, each value a K), record:NAME
(fields in "records"), tagged:NAME (a request chosen by "action"), raw (the
request itself: a raw body with headers, or raw bytes as an answer). Injected values: app, window, env, services, state:TYPE; only app,
window and state:TYPE are part of what the page meets (env and services are
this program's own plumbing).
"""
import argparse
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BANNER = "Generated from tools/ipc-contract by generate.py; edit the table, not this file."

INJECTED = ("app", "window", "env", "services")
PROGRAM_ONLY = ("env", "services")
INTEGERS = ("u8", "u16", "i16", "u32", "i32", "u64", "i64", "f32", "f64")
BY_ACTION = "by-action"
SCALARS = ("string", "bool", "null", "bytes", "json", "raw") + INTEGERS
NAME_RE = re.compile(r"^[a-z_]{8,32}$")


class TableError(Exception):
    pass


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def is_injected(kind):
    return kind in INJECTED or kind.startswith("state:")


def check_kind(kind, records, where):
    if kind in SCALARS:
        return
    for prefix in ("list<", "opt<", "map<"):
        if kind.startswith(prefix) and kind.endswith(">"):
            return check_kind(kind[len(prefix):-1], records, where)
    if kind.startswith("record:"):
        name = kind[7:]
        # "Request" names the multiplexed request of a command, read whole by its body.
        if name != "Request" and name not in records:
            raise TableError(f"{where}: unknown record {name}")
        return
    if kind.startswith("tagged:"):
        return
    raise TableError(f"{where}: unknown kind {kind}")


def validate(commands, events):
    records = commands["records"]
    seen = set()
    for c in commands["commands"]:
        name = c["name"]
        if not NAME_RE.match(name):
            raise TableError(f"{name}: a command name is 8 to 32 lower-case letters and underscores")
        if name in seen:
            raise TableError(f"{name}: listed twice")
        seen.add(name)
        if c["kind"] not in ("sync", "async"):
            raise TableError(f"{name}: kind is sync or async")
        if not re.match(r"^[a-z_]+$", c["area"]):
            raise TableError(f"{name}: bad area {c['area']}")
        keys = set()
        for a in c["args"]:
            if a["key"] in keys:
                raise TableError(f"{name}: key {a['key']} twice")
            keys.add(a["key"])
            if not is_injected(a["kind"]):
                check_kind(a["kind"], records, f"{name} {a['key']}")
            for alt in a.get("also", []):
                if alt in keys:
                    raise TableError(f"{name}: spelling {alt} twice")
        if c["result"] == BY_ACTION:
            if name not in commands.get("actions", {}):
                raise TableError(f"{name}: answers by action but lists no actions")
        else:
            check_kind(c["result"], records, f"{name} result")
    names = {c["name"]: c for c in commands["commands"]}
    for name, actions in commands.get("actions", {}).items():
        c = names.get(name)
        if c is None or c["result"] != BY_ACTION:
            raise TableError(f"actions of {name}: not a command that answers by action")
        if not any(a["key"] == "request" and (a["kind"].startswith("tagged:") or a["kind"] == "record:Request")
                   for a in c["args"]):
            raise TableError(f"actions of {name}: the command takes no tagged request")
        for action, spec in actions.items():
            if spec["request"] not in records:
                raise TableError(f"{name} {action}: unknown record {spec['request']}")
            if any(f["name"] == "action" for f in records[spec["request"]]):
                raise TableError(f"{name} {action}: the request record repeats \"action\"")
            check_kind(spec["result"], records, f"{name} {action} result")
    for rname, fields in records.items():
        for f in fields:
            check_kind(f["kind"], records, f"record {rname} {f['name']}")
    ev_records = events["records"]
    clash = set(ev_records) & set(records)
    if clash:
        raise TableError(f"records named in both tables: {sorted(clash)}")
    names = set()
    for e in events["events"]:
        if e["name"] in names:
            raise TableError(f"event {e['name']} listed twice")
        names.add(e["name"])
        if e["from"] not in ("native", "page", "shell"):
            raise TableError(f"event {e['name']}: from is native, page or shell")
        check_kind(e["payload"], ev_records, f"event {e['name']}")
    for rname, fields in ev_records.items():
        for f in fields:
            check_kind(f["kind"], ev_records, f"event record {rname} {f['name']}")


def by_length(commands):
    return sorted(commands["commands"], key=lambda c: (len(c["name"]), c["name"]))


def areas(commands):
    return sorted({c["area"] for c in commands["commands"]})


def cpp_files(commands):
    return ["app/ipc/command_list.h"] + [f"app/ipc/wrappers/{a}.cpp" for a in areas(commands)]


def cpp_sources(commands):
    out = {}
    lines = [
        "#pragma once",
        f"// {BANNER}",
        f"// The {len(commands['commands'])} IPC command names (X-macro), by length and then by name.",
        f"#define PLOVARIX_IPC_COMMAND_COUNT {len(commands['commands'])}",
        "#define PLOVARIX_IPC_COMMANDS(X) \\",
    ]
    ordered = by_length(commands)
    for i, c in enumerate(ordered):
        lines.append(f"  X({c['name']})" + (" \\" if i + 1 < len(ordered) else ""))
    out["app/ipc/command_list.h"] = "\n".join(lines) + "\n"
    for area in areas(commands):
        lines = [
            f"// {BANNER}",
            f"// The wrappers of the commands whose bodies app/ipc/bodies/{area}.h declares:",
            "// argument keys in reading order, injected values included.",
            f'#include "app/ipc/bodies/{area}.h"',
            "",
            '#include "app/ipc/wrapper.h"',
            "",
            "namespace app::ipc::wrappers {",
            "",
        ]
        for c in sorted(commands["commands"], key=lambda c: c["name"]):
            if c["area"] != area:
                continue
            macro = "PLOVARIX_SYNC_COMMAND" if c["kind"] == "sync" else "PLOVARIX_ASYNC_COMMAND"
            parts = [f"{macro}({c['name']}"] + [f'"{a["key"]}"' for a in c["args"]]
            line = parts[0]
            for part in parts[1:]:
                if len(line) + len(part) + 3 > 120:
                    lines.append(line + ",")
                    line = "    " + part
                else:
                    line += ", " + part
            lines.append(line + ")")
        lines += ["", "}  // namespace app::ipc::wrappers", ""]
        out[f"app/ipc/wrappers/{area}.cpp"] = "\n".join(lines)
    return out


def catalogue_source(commands):
    lines = [
        "#pragma once",
        f"// {BANNER}",
        "// The contract table as the tests walk it: every command with its kind and its",
        "// arguments in reading order (the program's own env and services left out).",
        '#include <map>',
        '#include <string_view>',
        '#include <vector>',
        "",
        '#include "catalogue.h"',
        "",
        "namespace contract {",
        "",
        "inline const std::vector<catalogue::Command>& commands() {",
        "  static const std::vector<catalogue::Command> all = {",
    ]
    for c in commands["commands"]:
        args = ", ".join(f'{{"{a["key"]}", "{a["kind"]}"}}' for a in c["args"] if a["kind"] not in PROGRAM_ONLY)
        lines.append(f'      {{"{c["name"]}", {"true" if c["kind"] == "async" else "false"}, {{{args}}}}},')
    lines += ["  };", "  return all;", "}", ""]
    # What each command answers and the records answers are made of, for the
    # tests that hold an answer's shape against the table.
    records = commands["records"]
    lines += [
        "struct Field {",
        "  std::string_view name;",
        "  std::string_view kind;",
        "  bool either;  // one of two spellings: may be left out",
        "};",
        "",
        "inline const std::map<std::string_view, std::string_view>& results() {",
        "  static const std::map<std::string_view, std::string_view> all = {",
    ]
    for c in sorted(commands["commands"], key=lambda c: c["name"]):
        lines.append(f'      {{"{c["name"]}", "{c["result"]}"}},')
    lines += ["  };", "  return all;", "}"]
    actions = commands.get("actions", {})
    lines += ["", "// The answers of the commands that answer by action, as \"command action\".",
              "inline const std::map<std::string_view, std::string_view>& action_results() {",
              "  static const std::map<std::string_view, std::string_view> all = {"]
    for name in sorted(actions):
        for action, spec in actions[name].items():
            lines.append(f'      {{"{name} {action}", "{spec["result"]}"}},')
    lines += ["  };", "  return all;", "}", "",
              "inline const std::map<std::string_view, std::vector<Field>>& answer_records() {",
              "  static const std::map<std::string_view, std::vector<Field>> all = {"]
    for name in sorted(reach(result_kinds(commands), records)):
        fields = []
        for f in records[name]:
            for spelling in [f["name"]] + f.get("also", []):
                fields.append(f'{{"{spelling}", "{f["kind"]}", {"true" if f.get("also") else "false"}}}')
        lines.append(f'      {{"{name}", {{{", ".join(fields)}}}}},')
    lines += ["  };", "  return all;", "}", "", "}  // namespace contract", ""]
    return "\n".join(lines)


# ---- TypeScript ----

def ts_type(kind, side):
    """side: "arg" (what a page may send) or "result" (what it receives)."""
    if kind == "string":
        return "string"
    if kind == "bool":
        return "boolean"
    if kind in INTEGERS:
        return "number"
    if kind == "null":
        return "null"
    if kind == "json":
        return "unknown"
    if kind == "bytes":
        return "ByteArg" if side == "arg" else "ByteAnswer"
    if kind == "raw":
        return "ByteAnswer"
    if kind.startswith("list<"):
        inner = ts_type(kind[5:-1], side)
        if " " in inner or "|" in inner:
            inner = f"({inner})"
        return f"readonly {inner}[]" if side == "arg" else f"{inner}[]"
    if kind.startswith("opt<"):
        return f"{ts_type(kind[4:-1], side)} | null"
    if kind.startswith("map<"):
        return f"Record<string, {ts_type(kind[4:-1], side)}>"
    if kind.startswith("tagged:") or kind == "record:Request":
        return "ActionRequest"
    if kind.startswith("record:"):
        return kind[7:]
    raise TableError(f"no TypeScript form for {kind}")


def records_in(kind):
    return re.findall(r"record:(\w+)", kind)


def reach(start_kinds, records):
    seen = set()
    todo = [r for k in start_kinds for r in records_in(k)]
    while todo:
        r = todo.pop()
        if r in seen or r not in records:
            continue
        seen.add(r)
        for f in records[r]:
            todo += records_in(f["kind"])
    return seen


def ts_record(name, fields, side, loose=False):
    """An argument record's opt<K> fields may be left out; a result's are
    written as null; an event payload's (loose) may be missing."""
    lines = [f"export interface {name} {{"]
    for f in fields:
        kind = f["kind"]
        optional = (kind.startswith("opt<") and (side == "arg" or loose)) or bool(f.get("also"))
        body = ts_type(kind, side)
        for spelling in [f["name"]] + f.get("also", []):
            lines.append(f"  {ts_key(spelling)}{'?' if optional else ''}: {body};")
    lines.append("}")
    return "\n".join(lines)


def ts_key(key):
    return key if re.match(r"^[A-Za-z_$][A-Za-z0-9_$]*$", key) else json.dumps(key)


def camel(name):
    return "".join(part.capitalize() for part in name.split("_"))


def action_kinds(commands, key):
    """Every action's request record (key "request") or answer kind (key "result")."""
    return [("record:" + spec["request"]) if key == "request" else spec["result"]
            for actions in commands.get("actions", {}).values() for spec in actions.values()]


def result_kinds(commands):
    return [c["result"] for c in commands["commands"] if c["result"] != BY_ACTION] + action_kinds(commands, "result")


def action_result_type(commands, name):
    kinds = []
    for spec in commands["actions"][name].values():
        kind = ts_type(spec["result"], "result")
        if kind not in kinds:
            kinds.append(kind)
    return " | ".join(kinds)


def ts_commands(commands):
    records = commands["records"]
    cmds = sorted(commands["commands"], key=lambda c: c["name"])
    actions = commands.get("actions", {})
    arg_side = reach([a["kind"] for c in cmds for a in c["args"]] + action_kinds(commands, "request"), records)
    result_side = reach(result_kinds(commands), records)
    both = arg_side & result_side
    if both:
        raise TableError(f"records used both as arguments and as results: {sorted(both)}")
    out = [
        f"// {BANNER}",
        "// Every application command: the keys a page sends, with their kinds, and the",
        "// answer it gets. Injected values (the application, the calling window, states)",
        "// are the native side's and never sent.",
        "",
        "// Byte payloads: the client turns buffers and views into arrays of 0-255.",
        "export type ByteArg = Uint8Array | ArrayBuffer | readonly number[];",
        "// Byte answers: a JSON array of numbers, or a binary response.",
        "export type ByteAnswer = number[] | ArrayBuffer;",
        "// A multiplexed request: `action` chooses the operation, the other keys go with it.",
        "export interface ActionRequest {",
        "  action: string;",
        "  [key: string]: unknown;",
        "}",
        "",
    ]
    for name in sorted(records):
        out.append(ts_record(name, records[name], "arg" if name in arg_side else "result"))
        out.append("")
    # The requests of the commands that answer by action: one member per action.
    for name in sorted(actions):
        out.append(f"export type {camel(name)}Request =")
        for action, spec in actions[name].items():
            out.append(f"  | ({{ action: {json.dumps(action)} }} & {spec['request']})")
        out[-1] += ";"
        out.append("")
    out.append("export interface CommandArgs {")
    raw_body = []
    for c in cmds:
        sent = [a for a in c["args"] if not is_injected(a["kind"])]
        if any(a["kind"] == "raw" for a in sent):
            raw_body.append(c["name"])
            continue
        if not sent:
            out.append(f"  {c['name']}: NoArgs;")
            continue
        fields = []
        for a in sent:
            optional = a["kind"].startswith("opt<")
            kind = f"{camel(c['name'])}Request" if c["name"] in actions and a["key"] == "request" else ts_type(a["kind"], "arg")
            for spelling in [a["key"]] + a.get("also", []):
                fields.append(f"{ts_key(spelling)}{'?' if optional or a.get('also') else ''}: {kind}")
        out.append(f"  {c['name']}: {{ {'; '.join(fields)} }};")
    out += ["}", ""]
    out.append("export interface CommandResults {")
    for c in cmds:
        kind = action_result_type(commands, c["name"]) if c["result"] == BY_ACTION else ts_type(c["result"], "result")
        out.append(f"  {c['name']}: {kind};")
    out += ["}", ""]
    out.append("// The commands that answer by action: their requests, and each action's answer.")
    out.append("export interface ActionRequests {")
    for name in sorted(actions):
        out.append(f"  {name}: {camel(name)}Request;")
    out += ["}", "", "export interface ActionResults {"]
    for name in sorted(actions):
        members = "; ".join(f"{ts_key(action)}: {ts_type(spec['result'], 'result')}" for action, spec in actions[name].items())
        out.append(f"  {name}: {{ {members} }};")
    out += ["}", "", "export type ActionCommand = keyof ActionRequests;", ""]
    out += [
        "// Commands that take no argument object.",
        "export type NoArgs = Record<string, never>;",
        "// Commands that take the raw request: bytes as the body, metadata in headers.",
        f"export type RawBodyCommand = {' | '.join(json.dumps(n) for n in raw_body)};",
        "export type CommandName = keyof CommandArgs;",
        "",
    ]
    return "\n".join(out)


def ts_events(events):
    records = events["records"]
    evs = sorted(events["events"], key=lambda e: e["name"])
    out = [
        f"// {BANNER}",
        "// Every event the pages listen to or send, with its payload. Payload fields are",
        "// optional: pages check what they read, and ignore what fails the check.",
        "",
    ]
    for name in sorted(records):
        out.append(ts_record(name, records[name], "result", loose=True))
        out.append("")
    out.append("export interface EventPayloads {")
    for e in evs:
        out.append(f"  {json.dumps(e['name'])}: {ts_type(e['payload'], 'result')};")
    out += ["}", "", "export type EventName = keyof EventPayloads;"]
    page = [e["name"] for e in evs if e["from"] == "page"]
    out.append("// Events a page sends to another window.")
    out.append(f"export type PageEventName = {' | '.join(json.dumps(n) for n in page)};")
    out.append("")
    return "\n".join(out)


UNSIGNED = ("u8", "u16", "u32", "u64")


def check_expr(kind):
    """The TypeScript check of a value of `kind` (client/shape.ts and the record checks)."""
    if kind == "string":
        return "string"
    if kind == "bool":
        return "boolean"
    if kind in UNSIGNED:
        return "unsigned"
    if kind in ("i16", "i32", "i64"):
        return "integer"
    if kind in ("f32", "f64"):
        return "number"
    if kind == "null":
        return "nothing"
    if kind in ("bytes", "raw"):
        return "bytes"
    if kind == "json" or kind.startswith("tagged:") or kind == "record:Request":
        return "anything"
    for prefix, wrap in (("list<", "list"), ("opt<", "optional"), ("map<", "map")):
        if kind.startswith(prefix):
            return f"{wrap}({check_expr(kind[len(prefix):-1])})"
    if kind.startswith("record:"):
        return f"check{kind[7:]}"
    raise TableError(f"no check for {kind}")


def ts_readers(commands):
    records = commands["records"]
    cmds = sorted(commands["commands"], key=lambda c: c["name"])
    result_side = sorted(reach(result_kinds(commands), records))
    actions = commands.get("actions", {})
    out = [
        f"// {BANNER}",
        "// Readers of the commands' answers: each holds an answer against the table and",
        "// hands it back typed, or throws an AnswerShapeError naming where it differs.",
        "// Keys the table does not list are let through untouched.",
        "import type * as C from \"./commands\";",
        "import { anything, boolean, bytes, fields, integer, list, map, nothing, number, optional, string, unsigned, type Check } from \"../shape\";",
        "",
        "// Marks the helpers as used when a table has no answer of their kind.",
        "void [anything, boolean, bytes, integer, list, map, nothing, number, optional, string, unsigned];",
        "",
    ]
    for name in result_side:
        entries = []
        for f in records[name]:
            check = check_expr(f["kind"])
            if f.get("also"):
                for spelling in [f["name"]] + f["also"]:
                    entries.append(f"[{json.dumps(spelling)}, optional({check}), true]")
            else:
                entries.append(f"[{json.dumps(f['name'])}, {check}]")
        out.append(f"function check{name}(value: unknown, at: string): void {{")
        out.append(f"  fields(value, at, [{', '.join(entries)}]);")
        out.append("}")
        out.append(f"export function read{name}(value: unknown, at = {json.dumps(name)}): C.{name} {{")
        out.append(f"  check{name}(value, at);")
        out.append(f"  return value as C.{name};")
        out.append("}")
        out.append("")
    out.append("const ANSWER_CHECKS: { [N in keyof C.CommandResults]: Check } = {")
    for c in cmds:
        # An answer by action is checked by readActionAnswer, which knows the action.
        out.append(f"  {c['name']}: {'anything' if c['result'] == BY_ACTION else check_expr(c['result'])},")
    out += ["};", "", "const ACTION_CHECKS: { [N in keyof C.ActionResults]: { [A in keyof C.ActionResults[N]]: Check } } = {"]
    for name in sorted(actions):
        members = ", ".join(f"{ts_key(action)}: {check_expr(spec['result'])}" for action, spec in actions[name].items())
        out.append(f"  {name}: {{ {members} }},")
    out += [
        "};",
        "",
        "// The answer of `action` of `name` as the table types it; an AnswerShapeError when it is not.",
        "export function readActionAnswer<N extends keyof C.ActionResults, A extends keyof C.ActionResults[N]>(",
        "  name: N, action: A, value: unknown): C.ActionResults[N][A] {",
        "  (ACTION_CHECKS[name] as Record<PropertyKey, Check>)[action as PropertyKey](value, `${name}.${String(action)}`);",
        "  return value as C.ActionResults[N][A];",
        "}",
        "",
        "// The answer of `name` as the table types it; an AnswerShapeError when it is not.",
        "export function readAnswer<N extends keyof C.CommandResults>(name: N, value: unknown): C.CommandResults[N] {",
        "  ANSWER_CHECKS[name](value, name);",
        "  return value as C.CommandResults[N];",
        "}",
        "",
    ]
    return "\n".join(out)


def ts_sources(commands, events):
    return {"commands.ts": ts_commands(commands), "events.ts": ts_events(events), "readers.ts": ts_readers(commands)}


def write(path, text, only_if_changed=False):
    if only_if_changed and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def table_text(table, list_key):
    """The table in its canonical layout: one entry a line or two, one record field a line."""
    def field(f):
        text = '{"name": %s, "kind": %s' % (json.dumps(f["name"]), json.dumps(f["kind"]))
        if f.get("also"):
            text += ', "also": %s' % json.dumps(f["also"])
        return text + "}"

    def arg(a):
        text = '{"key": %s, "kind": %s' % (json.dumps(a["key"]), json.dumps(a["kind"]))
        if a.get("also"):
            text += ', "also": %s' % json.dumps(a["also"])
        return text + "}"

    entries = []
    for e in table[list_key]:
        if list_key == "commands":
            entries.append('    {"name": %s, "kind": %s, "area": %s, "result": %s,\n     "args": [%s]}' % (
                json.dumps(e["name"]), json.dumps(e["kind"]), json.dumps(e["area"]), json.dumps(e["result"]),
                ", ".join(arg(a) for a in e["args"])))
        else:
            entries.append('    {"name": %s, "from": %s, "payload": %s}' % (
                json.dumps(e["name"]), json.dumps(e["from"]), json.dumps(e["payload"])))
    records = [('    %s: [\n%s\n    ]' % (json.dumps(n), ",\n".join("      " + field(f) for f in table["records"][n])))
               if table["records"][n] else '    %s: []' % json.dumps(n) for n in sorted(table["records"])]
    actions = ""
    if table.get("actions"):
        per_command = ['    %s: {\n%s\n    }' % (json.dumps(n), ",\n".join(
            '      %s: {"request": %s, "result": %s}' % (json.dumps(a), json.dumps(spec["request"]), json.dumps(spec["result"]))
            for a, spec in table["actions"][n].items())) for n in sorted(table["actions"])]
        actions = ',\n  "actions": {\n%s\n  }' % ",\n".join(per_command)
    return '{\n  "%s": [\n%s\n  ],\n  "records": {\n%s\n  }%s\n}\n' % (
        list_key, ",\n".join(entries), ",\n".join(records), actions)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--commands", default=os.path.join(HERE, "commands.json"))
    p.add_argument("--events", default=os.path.join(HERE, "events.json"))
    p.add_argument("--cpp")
    p.add_argument("--catalogue")
    p.add_argument("--typescript")
    p.add_argument("--check-typescript")
    p.add_argument("--list-cpp", action="store_true")
    p.add_argument("--stamp")
    p.add_argument("--format", action="store_true", help="rewrite both tables in their canonical layout")
    a = p.parse_args(argv)
    try:
        commands = load(a.commands)
        events = load(a.events)
        if a.format:
            commands["commands"].sort(key=lambda c: c["name"])
            write(a.commands, table_text(commands, "commands"), only_if_changed=True)
            write(a.events, table_text(events, "events"), only_if_changed=True)
        validate(commands, events)
        if a.list_cpp:
            print(";".join(cpp_files(commands)))
        if a.cpp:
            for rel, text in cpp_sources(commands).items():
                write(os.path.join(a.cpp, rel), text)
        if a.catalogue:
            write(a.catalogue, catalogue_source(commands))
        if a.typescript:
            for rel, text in ts_sources(commands, events).items():
                write(os.path.join(a.typescript, rel), text, only_if_changed=True)
        if a.check_typescript:
            stale = []
            for rel, text in ts_sources(commands, events).items():
                path = os.path.join(a.check_typescript, rel)
                if not os.path.exists(path) or open(path, encoding="utf-8").read() != text:
                    stale.append(path)
            if stale:
                print("stale generated TypeScript (build, or run tools/ipc-contract/generate.py --typescript):",
                      *stale, sep="\n  ", file=sys.stderr)
                return 1
        if a.stamp:
            write(a.stamp, "")
    except (TableError, KeyError, json.JSONDecodeError) as e:
        print(f"ipc-contract: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
