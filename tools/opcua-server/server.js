// OPC UA test server for the plant tests. Binds 127.0.0.1 only.
//
//   node server.js [--port N] [--log FILE] [--pki DIR] [--max-nodes N] [--clear-password]
//                  [--max-message BYTES] [--chunk BYTES] [--max-sessions N]
//
// --max-message and --chunk lower the transport limits the server offers
// (largest message, size of one chunk); --max-sessions the number of sessions
// it keeps open at once.
//
// User-name tokens carry the password encrypted with the server certificate;
// with --clear-password the server offers only the unencrypted token instead.
//
// Nodes, all in namespace 1 (folder Objects/Test):
//   i=1000..1013 and s=<type name>  read-write, one per type: Boolean, SByte, Byte,
//                                   Int16, UInt16, Int32, UInt32, Int64, UInt64, Float,
//                                   Double, String, DateTime, LocalizedText
//   i=1100, s=Variant               read-write of any type (BaseDataType), Double 1.5
//   i=2000, s=ReadOnly              Double 3.25, not writable
//   i=2001, s=LargeString           150000 x "Ж" + "конец", not writable
//   i=2002, s=LifeIn -> i=2003      a value written to LifeIn is echoed in LifeOut
//   i=2004                          EchoFrozen, Boolean: while true LifeOut keeps its value
//   i=3000..3199                    D0..D199, Doubles k + 0.5, read-write
//   i=4294967295                    MaxId, Double 42.5, read-write (the largest numeric id)
//   i=4000, s=QualifiedName         read-write QualifiedName, ns 1 "имя"
//   i=4001, s=ByteString            read-write ByteString, bytes 00 01 FE FF
//   i=4002, s=StatusCode            read-write StatusCode, UncertainInitialValue
//   i=4003, s=Guid                  read-write Guid 72962B91-FA75-4AE6-8D28-B404DC7DAF63
//   i=4004, s=NodeId                read-write NodeId, ns=1;s=Test
//   i=5000, s=Slow                  Double 7.5, read-write; every read and write of it is
//                                   answered only after the delay held in SlowDelay
//   i=5001, s=SlowDelay             UInt32, the delay in milliseconds (2000 at start); 0
//                                   makes Slow answer at once
// A write of another type than the node's is refused with BadTypeMismatch.
//
// When ready it writes "PORT <n>" as one line to fd 3 when that is open,
// else to stdout. Every write of a client is appended to the log file as one
// JSON line {"node": "...", "value": ...}.
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { OPCUAServer } from "node-opcua-server";
import { SecurityPolicy, MessageSecurityMode } from "node-opcua-secure-channel";
import { DataType, Variant, VariantArrayType } from "node-opcua-variant";
import { StatusCodes } from "node-opcua-status-code";
import { OPCUACertificateManager } from "node-opcua-certificate-manager";
import { nodesets } from "node-opcua-nodesets";

const here = path.dirname(fileURLToPath(import.meta.url));

const flag = (name) => process.argv.includes(name);

function option(name, fallback) {
    const i = process.argv.indexOf(name);
    return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

export const users = { operator: "пароль-Ω-123" };

// The convertible types with the node id numbers 1000 + index.
export const types = [
    ["Boolean", DataType.Boolean, false],
    ["SByte", DataType.SByte, 0],
    ["Byte", DataType.Byte, 0],
    ["Int16", DataType.Int16, 0],
    ["UInt16", DataType.UInt16, 0],
    ["Int32", DataType.Int32, 0],
    ["UInt32", DataType.UInt32, 0],
    ["Int64", DataType.Int64, [0, 0]],
    ["UInt64", DataType.UInt64, [0, 0]],
    ["Float", DataType.Float, 0],
    ["Double", DataType.Double, 0],
    ["String", DataType.String, ""],
    ["DateTime", DataType.DateTime, new Date(Date.UTC(2020, 0, 1))],
    ["LocalizedText", DataType.LocalizedText, { locale: "ru-RU", text: "текст" }],
];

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

// Transport limits no larger than the given ones (0: the usual 16 MiB and 64 KiB).
function smallLimits(maxMessage, chunk) {
    return (hello) => {
        const bufferSize = chunk || 64 * 1024;
        const own = maxMessage || 16 * 1024 * 1024;
        const maxMessageSize = hello.maxMessageSize ? Math.min(hello.maxMessageSize, own) : own;
        return {
            receiveBufferSize: Math.min(hello.receiveBufferSize || bufferSize, bufferSize),
            sendBufferSize: Math.min(hello.sendBufferSize || bufferSize, bufferSize),
            maxMessageSize,
            maxChunkCount: Math.ceil(maxMessageSize / bufferSize) + 1,
        };
    };
}

function jsonValue(v) {
    if (v === null || v === undefined) return null;
    if (v instanceof Date) return { date: v.toISOString() };
    if (Array.isArray(v) && v.length === 2 && typeof v[0] === "number") return { hilo: v };
    if (typeof v === "object" && "text" in v) return { locale: v.locale, text: v.text };
    if (typeof v === "object" && "namespaceIndex" in v) return { ns: v.namespaceIndex, name: v.name };
    if (typeof v === "number" && !Number.isFinite(v)) return String(v);
    return v;
}

async function main() {
    let port = Number(option("--port", "0"));
    if (!port) port = await freePort();
    const logFile = option("--log", "");
    const pki = option("--pki", path.join(here, "pki"));
    const maxNodes = Number(option("--max-nodes", "1000"));
    const maxMessage = Number(option("--max-message", "0"));
    const chunk = Number(option("--chunk", "0"));
    const maxSessions = Number(option("--max-sessions", "100"));

    const log = (node, value) => {
        if (logFile) fs.appendFileSync(logFile, JSON.stringify({ node, value: jsonValue(value) }) + "\n");
    };

    const certificateManager = new OPCUACertificateManager({ rootFolder: path.join(pki, "own"), automaticallyAcceptUnknownCertificate: true });
    const server = new OPCUAServer({
        port,
        host: "127.0.0.1",
        hostname: "127.0.0.1",
        nodeset_filename: [nodesets.standard],
        // The encrypting policies are listed so that user-name tokens may use them;
        // the channel itself stays unsecured.
        securityPolicies: flag("--clear-password")
            ? [SecurityPolicy.None]
            : [SecurityPolicy.None, SecurityPolicy.Basic256Sha256, SecurityPolicy.Aes128_Sha256_RsaOaep],
        allowUnsecurePassword: flag("--clear-password"),
        securityModes: [MessageSecurityMode.None],
        allowAnonymous: true,
        serverCertificateManager: certificateManager,
        userCertificateManager: certificateManager,
        userManager: { isValidUser: (user, password) => users[user] !== undefined && users[user] === password },
        serverCapabilities: {
            maxSessions,
            operationLimits: { maxNodesPerRead: maxNodes, maxNodesPerWrite: maxNodes },
        },
        maxConnectionsPerEndpoint: 100,
        transportSettings: maxMessage || chunk ? { adjustTransportLimits: smallLimits(maxMessage, chunk) } : undefined,
    });
    await server.initialize();
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Test", nodeId: "s=Test" });

    // anyType: the node's data type is BaseDataType and writes of every type are taken.
    const makeVar = (browseName, nodeIds, dataType, value, writable, onWrite, anyType = false) => {
        let current = new Variant({ dataType, arrayType: VariantArrayType.Scalar, value });
        for (const nodeId of nodeIds) {
            ns.addVariable({
                componentOf: folder,
                browseName: browseName + (nodeId.startsWith("s=") ? "S" : ""),
                nodeId,
                dataType: anyType ? "BaseDataType" : DataType[dataType],
                minimumSamplingInterval: 100,
                accessLevel: writable ? "CurrentRead | CurrentWrite" : "CurrentRead",
                userAccessLevel: writable ? "CurrentRead | CurrentWrite" : "CurrentRead",
                value: {
                    get: () => current,
                    set: (v) => {
                        if (v.dataType !== dataType && !anyType) return StatusCodes.BadTypeMismatch;
                        current = new Variant({ dataType: v.dataType, arrayType: v.arrayType, value: v.value });
                        log(nodeId, v.value);
                        if (onWrite) onWrite(v);
                        return StatusCodes.Good;
                    },
                },
            });
        }
    };

    types.forEach(([name, dataType, initial], index) => {
        makeVar(name, [`i=${1000 + index}`, `s=${name}`], dataType, initial, true);
    });
    // A node of any type (data type BaseDataType), holding a double at first.
    // A node of any type (data type BaseDataType), holding a double at first.
    makeVar("Variant", ["i=1100", "s=Variant"], DataType.Double, 1.5, true, undefined, true);
    makeVar("ReadOnly", ["i=2000", "s=ReadOnly"], DataType.Double, 3.25, false);
    makeVar("LargeString", ["i=2001", "s=LargeString"], DataType.String, "Ж".repeat(150000) + "конец", false);
    // Watchdog echo: a value written to LifeIn appears in LifeOut.
    let lifeOut = new Variant({ dataType: DataType.Int32, value: 0 });
    let echoFrozen = false;
    makeVar("LifeIn", ["i=2002", "s=LifeIn"], DataType.Int32, 0, true, (v) => {
        if (!echoFrozen) lifeOut = new Variant({ dataType: DataType.Int32, value: v.value });
    });
    makeVar("EchoFrozen", ["i=2004"], DataType.Boolean, false, true, (v) => {
        echoFrozen = v.value;
    });
    ns.addVariable({
        componentOf: folder,
        browseName: "LifeOut",
        nodeId: "i=2003",
        dataType: "Int32",
        minimumSamplingInterval: 100,
        value: { get: () => lifeOut },
    });
    // Doubles for group reads: D0 .. D199 with the values k + 0.5.
    for (let k = 0; k < 200; ++k) makeVar(`D${k}`, [`i=${3000 + k}`], DataType.Double, k + 0.5, true);
    makeVar("MaxId", ["i=4294967295"], DataType.Double, 42.5, true);
    makeVar("QualifiedName", ["i=4000", "s=QualifiedName"], DataType.QualifiedName, { namespaceIndex: 1, name: "имя" }, true);
    makeVar("ByteString", ["i=4001", "s=ByteString"], DataType.ByteString, Buffer.from([0x00, 0x01, 0xfe, 0xff]), true);
    makeVar("StatusCode", ["i=4002", "s=StatusCode"], DataType.StatusCode, StatusCodes.UncertainInitialValue, true);
    makeVar("Guid", ["i=4003", "s=Guid"], DataType.Guid, "72962B91-FA75-4AE6-8D28-B404DC7DAF63", true);
    makeVar("NodeId", ["i=4004", "s=NodeId"], DataType.NodeId, folder.nodeId, true);

    // A node that answers late: a call that carries it waits for it.
    let slowDelay = 2000;
    let slowValue = new Variant({ dataType: DataType.Double, value: 7.5 });
    const later = (then) => setTimeout(then, slowDelay);
    ns.addVariable({
        componentOf: folder,
        browseName: "Slow",
        nodeId: "i=5000",
        dataType: "Double",
        minimumSamplingInterval: 100,
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        value: {
            refreshFunc: (callback) =>
                later(() => callback(null, { value: slowValue, sourceTimestamp: new Date() })),
            set: (v, callback) =>
                later(() => {
                    if (v.dataType !== DataType.Double) return callback(null, StatusCodes.BadTypeMismatch);
                    slowValue = new Variant({ dataType: DataType.Double, value: v.value });
                    log("i=5000", v.value);
                    callback(null, StatusCodes.Good);
                }),
        },
    });
    makeVar("SlowDelay", ["i=5001", "s=SlowDelay"], DataType.UInt32, slowDelay, true, (v) => {
        slowDelay = v.value;
    });

    await server.start();
    announce(`PORT ${port}`);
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
