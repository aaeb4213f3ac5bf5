// An ACP agent on the official SDK that plays a scenario, for tests of our client.
//
// Usage: node scripted-agent.mjs <scenario.json> <received.jsonl>
//
// Every message the agent receives is appended to <received.jsonl>, one JSON object a line, as
// it arrives. The scenario is a JSON object:
//   "initialize":   the result of "initialize" (a minimal one when absent); answers under
//                   "initialize" in "answers" take its place, steps and all
//   "authRequired": when true, every session request fails with -32000 until "authenticate"
//   "answers":      method name -> list of answers, used in turn (the last one repeats); a
//                   method without answers is refused with -32601
//   "acrossProcesses": when true, the turn of answers goes on where an earlier agent process
//                   of the scenario left off (counted from the record), as for an agent started
//                   afresh
// An answer is {"steps": [...], "result": ...} or {"steps": [...], "error": {code, message, data}}
// (data optional).
// Its steps run before the reply, in order:
//   {"update": {...}}                       a "session/update" for the request's session
//   {"update": {...}, "session": id}        the same for the session of that id
//   {"request": {method, params}, "wait"}   a request to the client ("sessionId" filled in);
//                                           with "wait": false the next step does not wait
//   {"permission": {toolCall, options}, "wait"}   shorthand for session/request_permission
//   {"awaitRequests": true}                 waits for every request still open
//   {"waitForCancel": true}                 waits for "session/cancel" of the session
//   {"sleep": milliseconds}
//   {"silent": true}                        never goes on: the request is never answered
//   {"stderr": text}                        writes the text to standard error
//   {"after": milliseconds, "then": step}   runs the step that long later, after the reply
//   {"mcp": {"tool": name, "arguments": {...}}}
//                                           calls the tool on the MCP server that the last
//                                           session/new, load or resume named first (started on
//                                           the first such step, with the official MCP client),
//                                           records {"method": "_mcp/result", "params": {tool,
//                                           text, isError}} and says the answer's text as an
//                                           agent message
//   {"exit": status, "stderr": text, "keepOutputOpen": seconds}
//                                           writes the text to standard error and exits; with
//                                           keepOutputOpen a grandchild holds standard output
//                                           open that long after
import { spawn } from "node:child_process";
import { appendFileSync, readFileSync } from "node:fs";
import { Readable, Writable } from "node:stream";
import * as acp from "@agentclientprotocol/sdk";
import { Client as McpClient } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [scenarioFile, recordFile] = process.argv.slice(2);
const scenario = JSON.parse(readFileSync(scenarioFile, "utf8"));
const answers = scenario.answers ?? {};
const used = {};
let authenticated = !scenario.authRequired;
const cancelled = new Set();
const cancelWaiters = [];
let mcpServers = [];
let mcp;

// The MCP client on the first server of the last session opened, started once.
async function mcpClient() {
  if (mcp) return mcp;
  const server = mcpServers[0];
  if (!server) throw new Error("no MCP server was given");
  const env = Object.fromEntries((server.env ?? []).map(({ name, value }) => [name, value]));
  const transport = new StdioClientTransport({ command: server.command, args: server.args, env, stderr: "ignore" });
  mcp = new McpClient({ name: "scripted-agent", version: "1.0.0" });
  await mcp.connect(transport);
  return mcp;
}

async function callTool(sessionId, client, { tool, arguments: args }) {
  const result = await (await mcpClient()).callTool({ name: tool, arguments: args ?? {} }, undefined, { timeout: 120_000 });
  const text = result.content.map((block) => block.text ?? "").join("");
  appendFileSync(recordFile, JSON.stringify({ method: "_mcp/result", params: { tool, text, isError: result.isError ?? false } }) + "\n");
  await client.notify("session/update", {
    sessionId,
    update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text } },
  });
}

// How many requests of the method earlier processes of the scenario and this one received
// before the one being answered (which the record already holds).
function receivedBefore(method) {
  const lines = readFileSync(recordFile, "utf8").split("\n").filter((line) => line.length > 0);
  return lines.filter((line) => JSON.parse(line).method === method).length - 1;
}

function nextAnswer(method) {
  const list = answers[method];
  if (!list || list.length === 0) throw acp.RequestError.methodNotFound(method);
  const turn = scenario.acrossProcesses ? receivedBefore(method) : used[method] ?? 0;
  const index = Math.min(turn, list.length - 1);
  used[method] = index + 1;
  return list[index];
}

function waitForCancel(sessionId) {
  if (cancelled.has(sessionId)) return Promise.resolve();
  return new Promise((resolve) => cancelWaiters.push({ sessionId, resolve }));
}

// Runs one step for the request's session; requests sent without waiting join `open`.
async function runStep(step, sessionId, client, open) {
  if (step.update) {
    await client.notify("session/update", { sessionId: step.session ?? sessionId, update: step.update });
  } else if (step.request || step.permission) {
    const request = step.request ?? { method: "session/request_permission", params: step.permission };
    const sent = client
      .request(request.method, { sessionId, ...request.params })
      .catch(() => undefined); // the client's error is in the record
    if (step.wait === false) open.push(sent);
    else await sent;
  } else if (step.awaitRequests) {
    await Promise.all(open.splice(0));
  } else if (step.waitForCancel) {
    await waitForCancel(sessionId);
  } else if ("stderr" in step && !("exit" in step)) {
    process.stderr.write(step.stderr);
  } else if (step.silent) {
    await new Promise(() => {});
  } else if (step.sleep) {
    await new Promise((resolve) => setTimeout(resolve, step.sleep));
  } else if (step.mcp) {
    await callTool(sessionId, client, step.mcp);
  } else if (step.after !== undefined) {
    setTimeout(() => runStep(step.then, sessionId, client, []).catch(() => undefined), step.after);
  } else if ("exit" in step) {
    if (step.stderr) process.stderr.write(step.stderr);
    if (step.keepOutputOpen)
      spawn("sleep", [String(step.keepOutputOpen)], { stdio: ["ignore", "inherit", "ignore"], detached: false });
    process.exit(step.exit);
  }
}

async function play(method, params, client) {
  if (!authenticated && method.startsWith("session/"))
    throw new acp.RequestError(-32000, "Authentication required");
  const answer = nextAnswer(method);
  if (["session/new", "session/load", "session/resume"].includes(method)) mcpServers = params?.mcpServers ?? [];
  // Updates before the reply of session/new belong to the session it is about to announce.
  const sessionId = params?.sessionId ?? answer.result?.sessionId;
  const open = [];
  for (const step of answer.steps ?? []) await runStep(step, sessionId, client, open);
  if (answer.error) throw new acp.RequestError(answer.error.code, answer.error.message, answer.error.data);
  if (method === "authenticate") authenticated = true;
  return answer.result ?? {};
}

const handle = (method) => ({ params, client }) => play(method, params, client);
const app = acp.agent({ name: "scripted-agent" })
  .onRequest("initialize", ({ params, client }) =>
    answers.initialize
      ? play("initialize", params, client)
      : scenario.initialize ?? { protocolVersion: 1, agentCapabilities: {} })
  .onRequest("authenticate", handle("authenticate"))
  .onRequest("session/new", handle("session/new"))
  .onRequest("session/load", handle("session/load"))
  .onRequest("session/resume", handle("session/resume"))
  .onRequest("session/list", handle("session/list"))
  .onRequest("session/set_config_option", handle("session/set_config_option"))
  .onRequest("session/prompt", handle("session/prompt"))
  .onRequest("_session/steering", (params) => params, handle("_session/steering"))
  .onNotification("session/cancel", ({ params }) => {
    cancelled.add(params.sessionId);
    for (const waiter of cancelWaiters.splice(0)) {
      if (waiter.sessionId === params.sessionId) waiter.resolve();
      else cancelWaiters.push(waiter);
    }
  });

const stream = acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin));
const recording = new TransformStream({
  transform(message, controller) {
    appendFileSync(recordFile, JSON.stringify(message) + "\n");
    controller.enqueue(message);
  },
});
const connection = app.connect({ writable: stream.writable, readable: stream.readable.pipeThrough(recording) });
await connection.closed;
await mcp?.close();
