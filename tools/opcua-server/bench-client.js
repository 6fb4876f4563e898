// Reference figures of node-opcua's own client against the test server:
// connect (with session) time, one read of the 200 doubles D0..D199 in one
// call, and the same 200 nodes read one call each.
//
//   node bench-client.js opc.tcp://127.0.0.1:PORT [ROUNDS]
import { OPCUAClient } from "node-opcua-client";
import { MessageSecurityMode, SecurityPolicy } from "node-opcua-secure-channel";
import { AttributeIds } from "node-opcua-data-model";
import { OPCUACertificateManager } from "node-opcua-certificate-manager";

const url = process.argv[2];
const rounds = Number(process.argv[3] || "200");
if (!url || !url.startsWith("opc.tcp://127.0.0.1:")) {
    console.error("usage: node bench-client.js opc.tcp://127.0.0.1:PORT [ROUNDS]");
    process.exit(2);
}

const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;
// The client's own certificate store sits in the working folder, beside the server's.
const options = {
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    endpointMustExist: false,
    connectionStrategy: { maxRetry: 0 },
    clientCertificateManager: new OPCUACertificateManager({ rootFolder: "opcua-pki/client", automaticallyAcceptUnknownCertificate: true }),
};

async function main() {
    const nodes = [];
    for (let k = 0; k < 200; ++k) nodes.push({ nodeId: `ns=1;i=${3000 + k}`, attributeId: AttributeIds.Value });

    // Connect: secure channel and activated session, then close again.
    let connectTotal = 0;
    const connectRounds = 20;
    for (let i = 0; i < connectRounds; ++i) {
        const t0 = process.hrtime.bigint();
        const client = OPCUAClient.create(options);
        await client.connect(url);
        const session = await client.createSession();
        connectTotal += ms(t0);
        await session.close();
        await client.disconnect();
    }

    const client = OPCUAClient.create(options);
    await client.connect(url);
    const session = await client.createSession();
    for (let i = 0; i < 20; ++i) await session.read(nodes); // warm-up
    let t0 = process.hrtime.bigint();
    for (let i = 0; i < rounds; ++i) {
        const values = await session.read(nodes);
        if (values.length !== 200) throw new Error("short read");
    }
    const oneCall = ms(t0) / rounds;
    const singleRounds = Math.max(1, Math.floor(rounds / 10));
    t0 = process.hrtime.bigint();
    for (let i = 0; i < singleRounds; ++i) for (const n of nodes) await session.read(n);
    const single = ms(t0) / singleRounds;
    await session.close();
    await client.disconnect();

    console.log(`node-opcua connect+session: ${(connectTotal / connectRounds).toFixed(3)} ms`);
    console.log(`node-opcua read 200 doubles, one call: ${oneCall.toFixed(3)} ms`);
    console.log(`node-opcua read 200 doubles, 200 calls: ${single.toFixed(3)} ms`);
}

main().then(
    () => process.exit(0),
    (err) => {
        console.error(err);
        process.exit(1);
    }
);
