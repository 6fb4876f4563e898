/*
 * Checks the OPC DA server entry, which keeps its settings but never connects or moves values.
 * Connect and group-building calls fail. The first read cycle without a connection sets
 * ssNoConnection and turns reconnection off, and after a failed Connect the status settles at 0. A
 * processor's read and write links on such a server stay unused through repeated cycles.
 */
#include "plant/mcServerDA.h"

#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "plant/mcLink.h"

#include <gtest/gtest.h>

namespace mivo {
namespace {

TEST(DAServer, NewEntryKeepsItsKindAndNoIdentity)
{
    // The caption is the name followed by the protocol in parentheses. The control-read group has
    // direction 1 and the watchdog-write group direction 0.
    TDAServer s;
    EXPECT_EQ(s.Protocol, skDA);
    EXPECT_EQ(s.Name, "Server DA");
    EXPECT_EQ(s.GetCaption(), "Server DA (DA)");
    EXPECT_TRUE(s.ProgID.empty());
    EXPECT_TRUE(s.Host.empty());
    EXPECT_TRUE(s.AutoReconnect);
    EXPECT_EQ(s.Status, 0);
    EXPECT_EQ(s.OPCGroupControlRead.Name, "OPCGroupControlRead");
    EXPECT_EQ(s.OPCGroupControlRead.Direction, 1);
    EXPECT_EQ(s.WDProcWrite.Name, "WDProcWrite");
    EXPECT_EQ(s.WDProcWrite.Direction, 0);
}

TEST(DAServer, NeverConnects)
{
    TDAServer s;
    // Each connection step returns false, and neither Connect nor TryConnect sets Connected.
    EXPECT_FALSE(s.Connect());
    EXPECT_FALSE(s.Connected);
    EXPECT_FALSE(s.CanReconnect());
    EXPECT_FALSE(s.AttachGroups());
    EXPECT_FALSE(s.BuildGroups());
    EXPECT_FALSE(s.TryConnect());
    EXPECT_FALSE(s.Connected);
    // Disconnecting what is not connected does nothing and succeeds.
    EXPECT_TRUE(s.Disconnect());
    EXPECT_FALSE(s.Connected);
}

TEST(DAServer, CyclesLeaveItAloneAfterTheFirst)
{
    TDAServer s;
    // First cycle: no connection, reconnection switched off.
    EXPECT_FALSE(s.ReadGroups(gmAll));
    EXPECT_EQ(s.Status, ssNoConnection);
    EXPECT_FALSE(s.AutoReconnect);
    // Activation: Connect fails, the status goes back to 0 and stays there.
    EXPECT_FALSE(s.Connect());
    s.UpdateStatus();
    EXPECT_EQ(s.Status, 0);
    EXPECT_FALSE(s.ReadGroups(gmAll));
    EXPECT_FALSE(s.WriteGroups(gmAll));
    EXPECT_EQ(s.Status, 0);
    EXPECT_FALSE(s.Connected);
}

TEST(DAServer, SettingsAreKeptAndNothingConnects)
{
    TDAServer s;
    s.SetParams("Цех 1", "Matrikon.OPC.Simulation.1", "192.168.0.10");
    // Only the third argument, the date format, and the second, the time separator, are read back
    // here.
    s.SetFormats("hh:nn", '-', "MM/dd/yy", '/', '.', ',');
    s.AutoReconnect = false;
    EXPECT_EQ(s.Name, "Цех 1");
    EXPECT_EQ(s.ProgID, "Matrikon.OPC.Simulation.1");
    EXPECT_EQ(s.Host, "192.168.0.10");
    EXPECT_EQ(s.GetDateFormat(), "MM/dd/yy");
    EXPECT_EQ(s.GetTimeSeparator(), '-');
    EXPECT_FALSE(s.Connected);
    EXPECT_FALSE(s.AutoReconnect);
}

TEST(DAServer, GroupPassesMoveNoValues)
{
    TDAServer s;
    // Forced running, as no DA server ever gets: still nothing moves.
    s.Connected = true;
    s.Status = ssRunning;
    // Even with Connected and ssRunning forced on, modes 0 to 4 each return false for both read
    // and write.
    for (std::uint8_t mode = 0; mode <= 4; ++mode) {
        EXPECT_FALSE(s.ReadGroups(mode)) << int(mode);
        EXPECT_FALSE(s.WriteGroups(mode)) << int(mode);
    }
    // Clearing and detaching the groups report success.
    EXPECT_TRUE(s.ClearGroups());
    EXPECT_TRUE(s.DetachGroups());
}

TEST(DAServer, LinksOnItNeverMove)
{
    // This test uses shared application state without the fixture, so it calls resetRuntime at its
    // start and end.
    resetRuntime();
    TProc& p = AppAt(AddApp()).AddNewProcessor();
    ASSERT_EQ(p.AddServer(skDA), 0);
    TMivoLink& read = p.AddLink();
    read.SetServerID(0);
    read.LinkDir = ldRead;
    read.SetTag("Random.Real8");
    TMivoLink& write = p.AddLink();
    write.SetServerID(0);
    write.LinkDir = ldWrite;
    write.ControlLink = true;
    EXPECT_EQ(read.Protocol, lpDA);

    // ConnectServers fails. Over three cycles each link keeps lsUnused and "-", and the read link
    // keeps its tag as given.
    EXPECT_FALSE(p.ConnectServers());
    for (int cycle = 0; cycle < 3; ++cycle) {
        EXPECT_FALSE(p.ReadLinks(gmAll));
        EXPECT_FALSE(p.WriteLinks(gmAll));
    }
    for (const TMivoLink* l : {&read, &write}) {
        EXPECT_EQ(l->Status, lsUnused);
        EXPECT_EQ(l->Value, "-");
    }
    EXPECT_EQ(read.GetTag(), "Random.Real8");
    EXPECT_FALSE(p.ServerAt(0).Connected);
    resetRuntime();
}

} // namespace
} // namespace mivo
