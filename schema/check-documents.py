"""Validates every document the end-to-end tests collected against
document.schema.json, and sample requests against request.schema.json.

    /usr/bin/python3 schema/check-documents.py SCHEMA_DIR DOCUMENTS_DIR

Each collected file holds one run's standard output; its name ends in the
run's exit status ("-s0.json", "-s1.json"). Beyond the schema, every document
must be one line ending in one line feed, with the keys of every object in
byte order and none twice, and "ok" must agree with the exit status.
"""
import json
import os
import sys
import threading

try:
    import jsonschema
except ImportError:
    sys.exit("check-documents: python3-jsonschema is missing (scripts/setup.sh installs it)")


class Problem(Exception):
    pass


def ordered_object(pairs):
    keys = [k for k, _ in pairs]
    if len(set(keys)) != len(keys):
        raise Problem("a key appears twice: %r" % keys)
    encoded = [k.encode("utf-8", "surrogatepass") for k in keys]
    if encoded != sorted(encoded):
        raise Problem("keys out of byte order: %r" % keys)
    return dict(pairs)


def check_document(path, validator):
    with open(path, "rb") as f:
        data = f.read()
    if not data.endswith(b"\n") or data.count(b"\n") != 1:
        raise Problem("not one line ending in one line feed")
    document = json.loads(data.decode("utf-8"), object_pairs_hook=ordered_object)
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
    if errors:
        raise Problem("; ".join("%s: %s" % ("/".join(map(str, e.absolute_path)) or "(top)", e.message[:300])
                                for e in errors[:3]))
    status = path.rsplit("-s", 1)[-1].split(".")[0]
    if document.get("ok") is not (status == "0"):
        raise Problem("\"ok\" is %r but the exit status was %s" % (document.get("ok"), status))


# Requests as a caller writes them: each (valid?, request).
REQUESTS = [
    (True, {"host": "192.168.1.20", "username": "admin", "password": "secret", "operation": "probe"}),
    (True, {"host": "fe80::1%eth0", "username": "admin", "password": "x", "operation": "state", "trace": True}),
    (True, {"host": "10.0.0.5", "username": "admin", "password": "secret", "operation": "set",
            "control": "led", "value": False}),
    (True, {"host": "10.0.0.5", "username": "admin", "password": "secret", "operation": "set",
            "control": "night_vision", "value": "auto"}),
    (True, {"host": "10.0.0.5", "username": "admin", "password": "secret", "operation": "set",
            "control": "speaker_volume", "value": 100}),
    (True, {"host": "10.0.0.5", "username": "admin", "password": "secret", "operation": "set",
            "control": "spotlight_intensity", "value": 1}),
    (True, {"host": "10.0.0.5", "username": "admin", "password": "secret", "operation": "set",
            "control": "reboot"}),
    (False, {"host": "10.0.0.5", "username": "admin", "password": "secret", "operation": "set",
             "control": "speaker_volume", "value": 101}),
    (False, {"host": "10.0.0.5", "username": "admin", "password": "secret", "operation": "set",
             "control": "spotlight_intensity", "value": 0}),
    (False, {"host": "10.0.0.5", "username": "admin", "password": "secret", "operation": "set",
             "control": "led", "value": "true"}),
    (False, {"host": "10.0.0.5", "username": "admin", "password": "secret", "operation": "set",
             "control": "reboot", "value": False}),
    (False, {"host": "10.0.0.5", "username": "admin", "password": "secret", "operation": "set"}),
    (False, {"host": "10.0.0.5", "username": "admin", "password": "secret", "operation": "SET"}),
    (False, {"host": "10.0.0.5", "username": "admin", "password": "secret", "operation": "probe",
             "value": 1.5}),
    (False, {"host": "10.0.0.5", "username": "admin", "password": "secret", "operation": "probe",
             "trace": "yes"}),
    (False, {"host": 5, "username": "admin", "password": "secret", "operation": "probe"}),
]


def main():
    schema_dir, documents_dir = sys.argv[1], sys.argv[2]
    validators = {}
    for name in ("document", "request"):
        with open(os.path.join(schema_dir, name + ".schema.json"), encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        validators[name] = jsonschema.Draft202012Validator(schema)

    problems = []
    for valid, request in REQUESTS:
        if validators["request"].is_valid(request) != valid:
            problems.append("request %s should %s" % (json.dumps(request), "pass" if valid else "fail"))

    names = sorted(os.listdir(documents_dir)) if os.path.isdir(documents_dir) else []
    for name in names:
        path = os.path.join(documents_dir, name)
        try:
            check_document(path, validators["document"])
        except (Problem, ValueError) as e:
            with open(path, "rb") as f:
                head = f.read(300)
            problems.append("%s: %s\n    %r" % (name, e, head))

    print("check-documents: %d documents, %d sample requests, %d problems" % (len(names), len(REQUESTS), len(problems)))
    for p in problems[:20]:
        print("check-documents: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    # Camera answers may nest deeply (the hostile suite's do), and the JSON
    # reader recurses once per level.
    sys.setrecursionlimit(1_000_000)
    threading.stack_size(1 << 30)
    outcome = []
    reader = threading.Thread(target=lambda: outcome.append(main()))
    reader.start()
    reader.join()
    sys.exit(outcome[0] if outcome else 1)
