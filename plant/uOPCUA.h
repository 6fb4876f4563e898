#pragma once
// OPC UA items and groups: an item carries one link's value between a
// component attribute and a server node; a group is a named list of items of
// one direction that reads or writes all of them in one service call.
#include "core/mcComponent.h"
#include "plant/ua/uaClient.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mivo {

class TMivoLink;
class TMivoComponent;

// Type indices the items convert (the client's built-in type table).
constexpr std::int16_t dtUnknown = -1;
constexpr std::int16_t dtVariant = 23;

class TOPCUAVar {
public:
    // Raises when there is no link.
    explicit TOPCUAVar(TMivoLink* link);
    // Clears the read and write flags of a linked variable.
    ~TOPCUAVar();
    TOPCUAVar(const TOPCUAVar&) = delete;
    TOPCUAVar& operator=(const TOPCUAVar&) = delete;

    TMivoLink* Link;
    ua::Variant Variant;
    std::int16_t DataType = dtUnknown;
    ua::NodeId NodeId;
    ua::StatusCode StatusCode = ua::Status::Good;
    bool Enabled = false;
    ua::Client* Client = nullptr;
    // The node failed a call of its own that a call of many could not
    // carry; the group passes send it alone from then on.
    bool Alone = false;
    // The node went alone because it did not answer in time; it rejoins
    // its group on the first call of its own that it answers.
    bool Slow = false;

    // One item alone, one service call each.
    bool Read();
    bool Write();

    // The two halves of a read: checks and reset before the call, the
    // result applied after it. ApplyRead is true when the value reached the
    // link; a value that did not decode is a value without text (see
    // VariantToText); a missing component raises.
    void BeginRead();
    bool ApplyRead(ua::StatusCode status, ua::Variant value);
    // The two halves of a write: BeginWrite fills Variant and is true when
    // the item is to be sent; ApplyWrite takes the node's write status.
    // A text that does not fit the node's type, or a node type the link
    // produces no value of, fails this link alone; a missing component raises.
    bool BeginWrite();
    bool ApplyWrite(ua::StatusCode status);

    // Variant to the link's value text and on to the linked attribute. A
    // value without text (no number, a date out of range, a type without
    // conversion), one the attribute does not take as written from outside
    // (TMivoComponent::WriteFromOutside), or any value of an attribute the
    // kind's table keeps from the plant, fails the link; a number of a
    // variable's run state then becomes NaN, any other attribute keeps its
    // value.
    void VariantToText();
    // The linked attribute's value to Variant, in the node's type. False
    // when the number lies outside the type's range; a text that is no
    // value of the type raises EConvertError, a node type without
    // conversion an EMivoError of its own.
    bool TextToVariant();

private:
    TMivoComponent& linkedComponent() const;
    // A NaN or an infinity for a node of a number, boolean or date type: held
    // back, the link's status says so, and the log once until a value goes out.
    bool holdsNonFinite();
    bool nonFiniteSaid_ = false;
    // A read that gave no value for the attribute: the link fails, and the
    // log says why and what the attribute got (written: a number of the run
    // state became NaN, or the attribute kept its value) once until a read
    // gives a value.
    void failRead(TMivoComponent& component, const std::string& failure, TAttrWrite written);
    bool readFailSaid_ = false;
    // A value that does not convert to the node's type: this link fails, the
    // pass goes on; said once until a value converts again.
    void failConversion(const std::string& why);
    bool writeFailSaid_ = false;
};

class TOPCUAGroup {
public:
    TOPCUAGroup(std::string name, std::uint8_t direction);
    ~TOPCUAGroup();
    TOPCUAGroup(const TOPCUAGroup&) = delete;
    TOPCUAGroup& operator=(const TOPCUAGroup&) = delete;

    std::string Name;
    std::uint8_t Direction; // 1 read, 0 write
    std::vector<std::unique_ptr<TOPCUAVar>> Items;
    ua::Client* Client = nullptr;

    // Adds an item for a link of this group's direction whose server is
    // connected; true when the node's data type was found.
    bool AddVar(TMivoLink* link);
    // Frees the items, last first.
    bool Clear();
    std::int32_t Count() const { return static_cast<std::int32_t>(Items.size()); }

    // One pass over the items: one Read or Write call for all of them, then
    // each item's result in list order. An exception of an item ends the
    // pass there. True for an empty group or when some link works.
    // A call that fails as a whole while the session stays (an answer too
    // large, say) is split until only the items that cannot travel together
    // fail; those go alone in later passes. The first split is logged.
    // A call that times out while the server still answers is split the
    // same way: a slow node costs its own link only. It goes alone while it
    // keeps timing out and rejoins its group once it answers; both are
    // logged once.
    bool Read();
    bool Write();

private:
    bool anyWorking() const;
    void logSplit(const char* what, ua::StatusCode why);
    void logSlow(const char* what, const std::vector<TOPCUAVar*>& apart, const std::vector<TOPCUAVar*>& back);
    bool splitLogged_ = false;
};

} // namespace mivo
