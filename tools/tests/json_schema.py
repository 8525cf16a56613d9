#!/usr/bin/env python3
"""A validator for the part of JSON Schema (draft 2020-12) that fmradio's schema uses.

Keywords: type (one name or a list), enum, const, properties, required, additionalProperties
(false or a schema), items, minItems, minimum, maximum, pattern, oneOf, anyOf, $ref to
"#/$defs/<name>", and the annotations ($schema, $id, title, description). A keyword it does
not know is an error in the schema, so the schema cannot say more than is checked.
"""
import re

KNOWN = {"type", "enum", "const", "properties", "required", "additionalProperties", "items",
         "minItems", "minimum", "maximum", "pattern", "oneOf", "anyOf", "$ref", "$defs",
         "$schema", "$id", "title", "description"}

TYPES = {
    "object": lambda v: isinstance(v, dict),
    "array": lambda v: isinstance(v, list),
    "string": lambda v: isinstance(v, str),
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
    "boolean": lambda v: isinstance(v, bool),
    "null": lambda v: v is None,
}


class SchemaError(Exception):
    pass


def errors(value, schema, root, path="$"):
    """The list of reasons `value` does not match `schema` (empty when it does)."""
    unknown = set(schema) - KNOWN
    if unknown:
        raise SchemaError("%s: unknown keywords %s" % (path, sorted(unknown)))
    if "$ref" in schema:
        ref = schema["$ref"]
        if not ref.startswith("#/$defs/"):
            raise SchemaError("%s: only #/$defs/ references: %s" % (path, ref))
        return errors(value, root["$defs"][ref[len("#/$defs/"):]], root, path)
    out = []
    if "type" in schema:
        names = schema["type"] if isinstance(schema["type"], list) else [schema["type"]]
        if not any(TYPES[n](value) for n in names):
            return ["%s: %r is not of type %s" % (path, value, "/".join(names))]
    if "const" in schema and value != schema["const"]:
        out.append("%s: %r is not %r" % (path, value, schema["const"]))
    if "enum" in schema and value not in schema["enum"]:
        out.append("%s: %r is not one of %r" % (path, value, schema["enum"]))
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        if "minimum" in schema and value < schema["minimum"]:
            out.append("%s: %r is below %r" % (path, value, schema["minimum"]))
        if "maximum" in schema and value > schema["maximum"]:
            out.append("%s: %r is above %r" % (path, value, schema["maximum"]))
    if isinstance(value, str) and "pattern" in schema:
        if not re.search(schema["pattern"], value):
            out.append("%s: %r does not match %s" % (path, value, schema["pattern"]))
    if isinstance(value, dict):
        props = schema.get("properties", {})
        for key in schema.get("required", []):
            if key not in value:
                out.append("%s: missing %r" % (path, key))
        for key, item in value.items():
            if key in props:
                out += errors(item, props[key], root, "%s.%s" % (path, key))
            elif schema.get("additionalProperties", True) is False:
                out.append("%s: unexpected %r" % (path, key))
            elif isinstance(schema.get("additionalProperties"), dict):
                out += errors(item, schema["additionalProperties"], root, "%s.%s" % (path, key))
    if isinstance(value, list):
        if "minItems" in schema and len(value) < schema["minItems"]:
            out.append("%s: fewer than %d items" % (path, schema["minItems"]))
        if "items" in schema:
            for i, item in enumerate(value):
                out += errors(item, schema["items"], root, "%s[%d]" % (path, i))
    for keyword in ("oneOf", "anyOf"):
        if keyword in schema:
            matching = [s for s in schema[keyword] if not errors(value, s, root, path)]
            if (keyword == "oneOf" and len(matching) != 1) or not matching:
                reasons = [errors(value, s, root, path)[:2] for s in schema[keyword]]
                out.append("%s: matches %d of %s (%r)" % (path, len(matching), keyword, reasons))
    return out


def validate(value, schema):
    return errors(value, schema, schema)


def self_test():
    """The validator against cases of the standard's own meaning, so a test that passes is not
    a validator that accepts everything."""
    schema = {
        "$defs": {"hex": {"type": "string", "pattern": "^[0-9A-F]{4}$"}},
        "type": "object", "required": ["a"], "additionalProperties": False,
        "properties": {
            "a": {"type": "integer", "minimum": 0, "maximum": 9},
            "b": {"type": ["string", "null"], "enum": ["x", None]},
            "c": {"type": "array", "items": {"$ref": "#/$defs/hex"}},
            "d": {"oneOf": [{"type": "integer"}, {"type": "number"}]},
            "e": {"type": "boolean"},
        },
    }
    good = [{"a": 0}, {"a": 9, "b": None, "c": ["ABCD"], "d": 1.5, "e": False}]
    bad = [{}, {"a": True}, {"a": 10}, {"a": 1, "z": 0}, {"a": 1, "b": "y"},
           {"a": 1, "c": ["abcd"]}, {"a": 1, "d": 2}, {"a": 1, "e": 0}, []]
    for v in good:
        assert not validate(v, schema), (v, validate(v, schema))
    for v in bad:
        assert validate(v, schema), v
