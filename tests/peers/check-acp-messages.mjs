// Checks the ACP messages our client writes against the official SDK's schemas.
//
// Usage: node check-acp-messages.mjs <records.jsonl>
// Each record is {"kind": "request" | "notification" | "result", "method": ..., "line": ...}
// where "line" is one line exactly as our code wrote it and "method" is the method it calls or,
// for a result, the method of the request it answers. A message passes when its framing is
// JSON-RPC 2.0 as the SDK expects, it holds no null where a value is optional, and the SDK's
// schema reads it without dropping or replacing anything we wrote.
import { readFileSync } from "node:fs";

const entry = import.meta.resolve("@agentclientprotocol/sdk");
const z = await import(new URL("../schema/zod.gen.js", entry));

const schemas = {
  request: {
    "initialize": z.zInitializeRequest,
    "authenticate": z.zAuthenticateRequest,
    "session/new": z.zNewSessionRequest,
    "session/load": z.zLoadSessionRequest,
    "session/resume": z.zResumeSessionRequest,
    "session/list": z.zListSessionsRequest,
    "session/set_config_option": z.zSetSessionConfigOptionRequest,
    "session/prompt": z.zPromptRequest,
    // An extension method: a prompt's shape with "_meta".
    "_session/steering": z.zPromptRequest,
  },
  notification: {
    "session/cancel": z.zCancelNotification,
  },
  result: {
    "session/request_permission": z.zRequestPermissionResponse,
    "fs/read_text_file": z.zReadTextFileResponse,
  },
};

// Whether everything in `written` is in `read` unchanged (the schema may add defaults).
function covers(read, written, path, problems) {
  if (written === null || typeof written !== "object") {
    if (read !== written) problems.push(`${path}: read as ${JSON.stringify(read)}`);
    return;
  }
  if (Array.isArray(written)) {
    if (!Array.isArray(read) || read.length !== written.length) {
      problems.push(`${path}: read as ${JSON.stringify(read)}`);
      return;
    }
    written.forEach((element, i) => covers(read[i], element, `${path}[${i}]`, problems));
    return;
  }
  if (read === null || typeof read !== "object") {
    problems.push(`${path}: read as ${JSON.stringify(read)}`);
    return;
  }
  for (const [key, value] of Object.entries(written)) {
    if (!(key in read)) problems.push(`${path}.${key}: dropped by the schema`);
    else covers(read[key], value, `${path}.${key}`, problems);
  }
}

function nulls(value, path, problems) {
  if (value === null) problems.push(`${path}: null written for an optional value`);
  else if (Array.isArray(value)) value.forEach((v, i) => nulls(v, `${path}[${i}]`, problems));
  else if (typeof value === "object")
    for (const [key, v] of Object.entries(value)) nulls(v, `${path}.${key}`, problems);
}

function check(record) {
  const problems = [];
  const message = JSON.parse(record.line);
  if (record.line.includes("\n")) problems.push("the line holds a line feed");
  if (message.jsonrpc !== "2.0") problems.push(`"jsonrpc" is ${JSON.stringify(message.jsonrpc)}`);
  let body;
  if (record.kind === "result") {
    if (!("id" in message)) problems.push("a reply without an id");
    if ("error" in message || !("result" in message)) problems.push("not a result reply");
    body = message.result;
  } else {
    if (message.method !== record.method) problems.push(`method ${message.method}`);
    if (record.kind === "request" && !Number.isInteger(message.id))
      problems.push(`id ${JSON.stringify(message.id)} is not an integer`);
    if (record.kind === "notification" && "id" in message) problems.push("a notification with an id");
    body = message.params;
  }
  const schema = schemas[record.kind]?.[record.method];
  if (!schema) {
    problems.push("no schema for this message");
    return problems;
  }
  nulls(body, "", problems);
  const parsed = schema.safeParse(body);
  if (!parsed.success) {
    problems.push(`the SDK refuses it: ${parsed.error.message}`);
    return problems;
  }
  covers(parsed.data, body, "", problems);
  return problems;
}

const file = process.argv[2];
if (!file) {
  console.error("usage: node check-acp-messages.mjs <records.jsonl>");
  process.exit(2);
}
const records = readFileSync(file, "utf8").split("\n").filter((l) => l.length > 0).map((l) => JSON.parse(l));
let failed = 0;
for (const record of records) {
  const problems = check(record);
  const name = `${record.kind} ${record.method}`;
  if (problems.length === 0) {
    console.log(`ok ${name}`);
  } else {
    failed += 1;
    console.log(`FAILED ${name}: ${record.line}`);
    for (const problem of problems) console.log(`  ${problem}`);
  }
}
console.log(`${records.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 && records.length > 0 ? 0 : 1);
