// Switches a measured value of the running demo plant to NaN and back.
//
//   node set-nan.js <id> on|off [--port N]
//
// <id> is a flow, a disturbance or a controlled value (FIC102, TI302, ...);
// "on" makes its PV read NaN, "off" gives the measurement back. The port is
// the plant's (48500, as ./run.sh starts it).
import { OPCUAClient } from "node-opcua-client";
import { MessageSecurityMode, SecurityPolicy } from "node-opcua-secure-channel";
import { AttributeIds } from "node-opcua-data-model";
import { DataType } from "node-opcua-variant";

const [id, state] = process.argv.slice(2);
const i = process.argv.indexOf("--port");
const port = i > 0 ? Number(process.argv[i + 1]) : 48500;
if (!id || (state !== "on" && state !== "off")) {
    console.error("usage: node set-nan.js <id> on|off [--port N]");
    process.exit(2);
}

const client = OPCUAClient.create({
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    endpointMustExist: false,
    connectionStrategy: { maxRetry: 0 },
});
try {
    await client.connect(`opc.tcp://127.0.0.1:${port}`);
    const session = await client.createSession();
    const status = await session.write({
        nodeId: `ns=1;s=${id}.NaN`,
        attributeId: AttributeIds.Value,
        value: { value: { dataType: DataType.Boolean, value: state === "on" } },
    });
    console.log(`${id}.NaN := ${state === "on"}: ${status.name}`);
    await session.close();
    await client.disconnect();
    process.exit(status.isGood() ? 0 : 1);
} catch (err) {
    console.error(String(err));
    process.exit(1);
}
