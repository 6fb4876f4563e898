// Demo plant: a simulated distillation column on an OPC UA server, bound to
// 127.0.0.1 only. Three manipulated flows, two feed disturbances and four
// controlled values, each pair a first-order response with a dead time, plus
// seeded measurement noise.
//
//   node plant.js [--port N] [--step] [--seed N] [--state FILE] [--log FILE] [--pki DIR]
//
// Without --step the plant advances one second of process time every second.
// With --step it stands still until a line "step [n]" arrives on stdin; it
// then advances n steps (default 1) and answers "STEPPED <total>". A line
// "state" answers "STATE <json>" with the present values.
//
// With --state the process is kept in FILE after every step and taken up
// again from it at start: a plant whose server was killed and started again
// goes on where it stood, as a real process does while its server is down.
//
// Nodes, all in namespace 1 (folder Objects/Column), string ids:
//   <MV>.SP   Double, written by the controller (the plant clamps nothing)
//   <MV>.PV   Double, the flow the plant runs at (follows SP)
//   <MV>.WD   Int32 10: the control system hands the flow to the controller
//             (write 0 to take it back)
//   <MV>.Mode String, the controller's requested mode of the flow
//   <DV>.PV, <CV>.PV  Double, measured
//   <id>.NaN  Boolean, one per PV above (false at start): while true that PV
//             reads NaN, a failed transmitter, for trying what the
//             controller does with a reading that is no number;
//             "node set-nan.js TI302 on" (or off) sets it
//   Life.In   Int32, the controller's life counter; echoed in Life.Out
//   Life.Out  Int32, read back by the controller
//
// When ready it writes "PORT <n>" as one line to fd 3 when that is open, else
// to stdout. Every client write is appended to the log file as one JSON line
// {"step": k, "node": "...", "value": ...}.
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { OPCUAServer } from "node-opcua-server";
import { SecurityPolicy, MessageSecurityMode } from "node-opcua-secure-channel";
import { DataType, Variant } from "node-opcua-variant";
import { StatusCodes } from "node-opcua-status-code";
import { OPCUACertificateManager } from "node-opcua-certificate-manager";
import { nodesets } from "node-opcua-nodesets";

const here = path.dirname(fileURLToPath(import.meta.url));
const flag = (name) => process.argv.includes(name);
function option(name, fallback) {
    const i = process.argv.indexOf(name);
    return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

// ---- The process ----

export const mvs = [
    { id: "FIC101", init: 60 }, // reflux, t/h
    { id: "FIC102", init: 12 }, // reboiler steam, t/h
    { id: "FIC103", init: 35 }, // distillate draw, t/h
];
export const dvs = [
    { id: "FI201", init: 100, swing: 3, period: 900 }, // feed, t/h
    { id: "TI202", init: 120, swing: 2, period: 1300 }, // feed temperature, °C
];
// Steady values at the initial inputs, and noise amplitudes. The top
// temperature starts above its high limit (84) in the example application.
export const cvs = [
    { id: "TI301", init: 86, noise: 0.05 }, // top temperature, °C
    { id: "TI302", init: 165, noise: 0.08 }, // bottom temperature, °C
    { id: "PDI303", init: 25, noise: 0.03 }, // column pressure drop, kPa
    { id: "AI304", init: 1.5, noise: 0.005 }, // impurity of the distillate, %
];
// Responses [gain, time constant s, dead time s] of every input (MVs, then
// DVs) on every CV; null: no effect.
export const model = [
    // TI301            TI302              PDI303            AI304
    [[-0.5, 40, 4], [-0.3, 60, 8], [0.15, 20, 2], [-0.04, 50, 6]], // FIC101
    [[1.2, 50, 6], [2.0, 30, 3], [0.8, 15, 2], [0.1, 60, 8]], // FIC102
    [[0.3, 45, 5], [0.2, 70, 10], null, [0.05, 55, 6]], // FIC103
    [[0.1, 60, 10], [-0.15, 80, 12], [0.1, 30, 5], [0.01, 60, 10]], // FI201
    [[0.1, 90, 15], [0.05, 90, 15], null, [0.005, 90, 15]], // TI202
];

// mulberry32: small, seeded, the same sequence on every machine.
function random(seed) {
    let a = seed >>> 0;
    const next = () => {
        a = (a + 0x6d2b79f5) >>> 0;
        let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    next.save = () => a;
    next.restore = (v) => (a = v >>> 0);
    return next;
}

export class Column {
    constructor(seed) {
        this.rand = random(seed);
        this.steps = 0;
        this.sp = mvs.map((m) => m.init);
        this.dv = dvs.map((d) => d.init);
        this.inputs = () => this.sp.concat(this.dv);
        const initial = mvs.map((m) => m.init).concat(dvs.map((d) => d.init));
        // Per input and CV: the dead-time line of input deviations and the lag state.
        this.cells = model.map((row, i) =>
            row.map((c) => (c ? { k: c[0], tau: c[1], line: new Array(c[2]).fill(0), x: 0, u0: initial[i] } : null)),
        );
        this.cv = cvs.map((c) => c.init);
        this.measured = this.cv.slice();
    }

    // One second of process time; advance false: only the outputs again.
    step(advance = true) {
        if (advance) this.steps += 1;
        const t = this.steps;
        this.dv = dvs.map((d) => d.init + d.swing * Math.sin((2 * Math.PI * t) / d.period));
        const u = this.inputs();
        this.cv = cvs.map((c) => c.init);
        this.cells.forEach((row, i) =>
            row.forEach((cell, j) => {
                if (!cell) return;
                if (advance) {
                    cell.line.push(u[i] - cell.u0);
                    const delayed = cell.line.shift();
                    cell.x += (cell.k * delayed - cell.x) / cell.tau;
                }
                this.cv[j] += cell.x;
            }),
        );
        this.measured = advance ? this.cv.map((v, j) => v + cvs[j].noise * (2 * this.rand() - 1)) : this.cv.slice();
    }

    // The running state, for --state.
    save() {
        return JSON.stringify({ steps: this.steps, sp: this.sp, rand: this.rand.save(), cells: this.cells });
    }

    restore(text) {
        const s = JSON.parse(text);
        this.steps = s.steps;
        this.sp = s.sp;
        this.rand.restore(s.rand);
        this.cells = s.cells;
        this.step(false);
    }

    state() {
        const o = { steps: this.steps };
        mvs.forEach((m, i) => (o[m.id] = this.sp[i]));
        dvs.forEach((d, i) => (o[d.id] = this.dv[i]));
        cvs.forEach((c, j) => (o[c.id] = this.measured[j]));
        return o;
    }
}

// ---- The server ----

async function freePort() {
    return new Promise((resolve, reject) => {
        const s = net.createServer();
        s.on("error", reject);
        s.listen(0, "127.0.0.1", () => {
            const p = s.address().port;
            s.close(() => resolve(p));
        });
    });
}

function announce(text) {
    try {
        fs.writeSync(3, text + "\n");
    } catch {
        process.stdout.write(text + "\n");
    }
}

async function main() {
    let port = Number(option("--port", "0"));
    if (!port) port = await freePort();
    const stepped = flag("--step");
    const logFile = option("--log", "");
    const pki = option("--pki", path.join(here, "pki"));
    const column = new Column(Number(option("--seed", "1")));
    const stateFile = option("--state", "");
    if (stateFile && fs.existsSync(stateFile)) column.restore(fs.readFileSync(stateFile, "utf8"));
    const advance = () => {
        column.step();
        if (stateFile) fs.writeFileSync(stateFile, column.save());
    };
    const log = (node, value) => {
        if (logFile) fs.appendFileSync(logFile, JSON.stringify({ step: column.steps, node, value }) + "\n");
    };

    const certificateManager = new OPCUACertificateManager({
        rootFolder: path.join(pki, "own"),
        automaticallyAcceptUnknownCertificate: true,
    });
    const server = new OPCUAServer({
        port,
        host: "127.0.0.1",
        hostname: "127.0.0.1",
        nodeset_filename: [nodesets.standard],
        securityPolicies: [SecurityPolicy.None],
        securityModes: [MessageSecurityMode.None],
        allowAnonymous: true,
        serverCertificateManager: certificateManager,
        userCertificateManager: certificateManager,
    });
    await server.initialize();
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Column", nodeId: "s=Column" });

    const variable = (name, dataType, get, set) =>
        ns.addVariable({
            componentOf: folder,
            browseName: name,
            nodeId: "s=" + name,
            dataType: DataType[dataType],
            minimumSamplingInterval: 100,
            accessLevel: set ? "CurrentRead | CurrentWrite" : "CurrentRead",
            userAccessLevel: set ? "CurrentRead | CurrentWrite" : "CurrentRead",
            value: {
                get: () => new Variant({ dataType, value: get() }),
                set: set
                    ? (v) => {
                          if (v.dataType !== dataType) return StatusCodes.BadTypeMismatch;
                          log(name, v.value);
                          set(v.value);
                          return StatusCodes.Good;
                      }
                    : undefined,
            },
        });

    // A measured value with its switch <id>.NaN.
    const measured = (id, get) => {
        let failed = false;
        variable(`${id}.PV`, DataType.Double, () => (failed ? NaN : get()));
        variable(`${id}.NaN`, DataType.Boolean, () => failed, (x) => (failed = x));
    };
    mvs.forEach((m, i) => {
        let handedOver = 10;
        let mode = "";
        variable(`${m.id}.SP`, DataType.Double, () => column.sp[i], (x) => {
            if (Number.isFinite(x)) column.sp[i] = x;
        });
        measured(m.id, () => column.sp[i]);
        variable(`${m.id}.WD`, DataType.Int32, () => handedOver, (x) => (handedOver = x));
        variable(`${m.id}.Mode`, DataType.String, () => mode, (x) => (mode = x));
    });
    dvs.forEach((d, i) => measured(d.id, () => column.dv[i]));
    cvs.forEach((c, j) => measured(c.id, () => column.measured[j]));
    let life = 0;
    variable("Life.In", DataType.Int32, () => life, (x) => (life = x));
    variable("Life.Out", DataType.Int32, () => life);

    await server.start();
    announce(`PORT ${port}`);

    if (stepped) {
        const lines = readline.createInterface({ input: process.stdin });
        lines.on("line", (line) => {
            const [word, count] = line.trim().split(/\s+/);
            if (word === "step") {
                const n = Math.max(1, Number(count) || 1);
                for (let k = 0; k < n; ++k) advance();
                announce(`STEPPED ${column.steps}`);
            } else if (word === "state") {
                announce(`STATE ${JSON.stringify(column.state())}`);
            }
        });
        lines.on("close", () => stop());
    } else {
        setInterval(advance, 1000);
    }

    const stop = async () => {
        await server.shutdown(0);
        process.exit(0);
    };
    process.on("SIGTERM", stop);
    process.on("SIGINT", stop);
}

main().catch((err) => {
    console.error(err);
    process.exit(1);
});
