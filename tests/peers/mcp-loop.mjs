// Plays one agent's whole experiment loop against `tollin-tools mcp` through the official MCP
// client. Arguments: the tool, then its command-line arguments. Exits 0 when every step gave
// what it should; otherwise prints what went wrong and exits 1.
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [tool, ...toolArguments] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: tool,
  args: toolArguments,
  env: { ...process.env },
  stderr: "inherit",
});
const client = new Client({ name: "tollin-loop-test", version: "1.0.0" });
// Every line from the tool must be a message the client expects: a reply to nothing it asked
// (the tool refusing a line of the client's as no request) shows up here.
const protocolErrors = [];
client.onerror = (error) => protocolErrors.push(String(error));
// Longer than any wait the tools do in this loop.
const options = { timeout: 120_000 };

async function call(name, args = {}) {
  const result = await client.callTool({ name, arguments: args }, undefined, options);
  assert.equal(result.content.length, 1, `${name}: one content block`);
  assert.equal(result.content[0].type, "text");
  return { text: result.content[0].text, isError: result.isError };
}

async function ok(name, args) {
  const answer = await call(name, args);
  assert.equal(answer.isError, false, `${name} failed: ${answer.text}`);
  return answer.text;
}

try {
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, "vandrel-tollin");
  assert.match(client.getInstructions(), /\n\nThis computer\n- Computer: /);

  const { tools } = await client.listTools();
  assert.equal(tools.length, 15);
  assert.deepEqual(tools.slice(0, 9).map((t) => t.name), [
    "experiment_tree", "create_experiment", "set_experiment_notes", "run_experiment",
    "wait_for_runs", "get_run", "cancel_run", "archive_experiment", "ask_user",
  ]);

  assert.match(await ok("experiment_tree"), /^The tree is empty\./);
  // train.sh sleeps first, so that the wait below finds the run still in flight.
  const baseline = await ok("create_experiment", { title: "Baseline", run_command: "sh train.sh" });
  const baselineID = baseline.match(/\(([0-9A-F-]{36})\)/)[1];
  assert.match(await ok("run_experiment", { experiment_id: baselineID }), /^Run 1 started \(/);
  assert.equal(await ok("wait_for_runs", { timeout_seconds: 60 }),
    'run 1 of Baseline: succeeded (exit 0) result {"loss": 0.25}\n0 still in flight.');
  assert.match(await ok("get_run", { run: 1 }), /\nlog, last 60 lines:\ntraining$/);

  const child = await ok("create_experiment", { title: "Lower LR", parent_id: baselineID });
  assert.match(child, /\nRun command: sh train\.sh\n/);
  assert.match(await ok("experiment_tree"), /- Baseline \[frozen\] baseline\n[^]*\n  - Lower LR \[provisional\]\n/);

  // A long run: a ping is answered while a wait waits, and a cancel ends the wait.
  const long = await ok("create_experiment", { title: "Long", run_command: "sleep 60" });
  const longID = long.match(/\(([0-9A-F-]{36})\)/)[1];
  await ok("run_experiment", { experiment_id: longID });
  const waiting = call("wait_for_runs", { timeout_seconds: 90 });
  const pingStart = Date.now();
  await client.ping();
  assert.ok(Date.now() - pingStart < 5000, "ping waited for wait_for_runs");
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.equal(await ok("cancel_run", { run: "#2" }), "Asked run 2 to stop.");
  assert.equal((await waiting).text, "run 2 of Long: cancelled (exit 143) no result\n0 still in flight.");

  // The test answers the question by writing into the database.
  assert.equal(await ok("ask_user", {
    questions: [{ question: "Which dataset?", options: [{ label: "CIFAR" }, { label: "MNIST" }] }],
  }), "1. Which dataset?\n   Chose: CIFAR");

  // The paper tools, against the loopback OpenAlex the test serves.
  assert.match(await ok("search_papers", { query: "lantern nets" }), /^1 of 1 papers matching "lantern nets":\n\n1\. W11 · Lantern Nets \(2021\)/);
  assert.equal(await ok("cite_paper", { experiment_id: baselineID, paper_id: "W11", reason: "Its nets." }),
    "Baseline cites Lantern Nets.");
  assert.match(await ok("list_library"), /^1 paper saved to this project:/);

  const unknown = await call("no_such_tool");
  assert.deepEqual(unknown, { text: "unknown_tool: There is no tool no_such_tool.", isError: true });
  assert.deepEqual(protocolErrors, []);
  await client.close();
  console.log("loop complete");
} catch (error) {
  console.error(error?.stack ?? String(error));
  process.exit(1);
}
