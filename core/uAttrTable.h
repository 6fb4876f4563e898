#pragma once
// Declared attribute keys of a component kind. One table per kind says how
// each key reads (display text, raw value text, number) and how it is
// written, with the range a number write accepts: a text outside the range
// changes nothing. The common keys come from the builders below.
#include "core/mcComponent.h"
#include "core/uUtils.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace mivo {

template <class C>
struct TAttrKey {
    std::string Key; // lower case
    std::function<std::string(C&)> Text;
    // Raw value text; empty: the display text.
    std::function<std::string(C&)> Value;
    // Number; empty: 0.
    std::function<double(C&)> Float;
    // Empty: the key is read only.
    std::function<void(C&, const std::string&)> Write;
    // What a value written from outside must be.
    TAttrForm Form{};
};

template <class C>
using TAttrKeyList = std::vector<TAttrKey<C>>;

template <class C>
class TAttrKeys : public TAttrKeysBase {
public:
    TAttrKeys(std::initializer_list<TAttrKeyList<C>> groups)
    {
        for (const auto& g : groups)
            for (const auto& k : g) {
                index_[k.Key] = keys_.size();
                keys_.push_back(k);
            }
    }

    const TAttrKey<C>* Find(const std::string& name) const
    {
        const auto it = index_.find(asciiLower(name));
        return it == index_.end() ? nullptr : &keys_[it->second];
    }
    void Set(TMivoComponent& c, const std::string& name, const std::string& value) const override
    {
        if (const TAttrKey<C>* k = Find(name); k && k->Write)
            k->Write(static_cast<C&>(c), value);
    }
    TAttrForm Form(const std::string& name) const override
    {
        const TAttrKey<C>* k = Find(name);
        return k ? k->Form : TAttrForm{};
    }
    std::string Text(TMivoComponent& c, const std::string& name) const override
    {
        const TAttrKey<C>* k = Find(name);
        return k && k->Text ? k->Text(static_cast<C&>(c)) : "null";
    }
    std::string Value(TMivoComponent& c, const std::string& name) const override
    {
        const TAttrKey<C>* k = Find(name);
        if (!k)
            return "null";
        if (k->Value)
            return k->Value(static_cast<C&>(c));
        return k->Text ? k->Text(static_cast<C&>(c)) : "null";
    }
    double Float(TMivoComponent& c, const std::string& name) const override
    {
        const TAttrKey<C>* k = Find(name);
        return k && k->Float ? k->Float(static_cast<C&>(c)) : 0.0;
    }
    std::vector<std::string> Keys() const override
    {
        std::vector<std::string> out;
        for (const auto& k : keys_)
            out.push_back(k.Key);
        return out;
    }

private:
    std::vector<TAttrKey<C>> keys_;
    std::unordered_map<std::string, std::size_t> index_;
};

// An integer text within [lo, hi]; false (and n untouched) outside it.
// Texts that are no integer raise as TextToInt does.
bool TextToIntIn(const std::string& text, std::int64_t lo, std::int64_t hi, std::int32_t& n);
// A code byte from its number (0..255) or, for other texts, from its word;
// false for a number outside the byte.
bool TryCodeFromAttrText(const std::string& text, std::uint8_t (*parse)(const std::string&), std::uint8_t& code);

namespace attrkeys {

inline constexpr std::int64_t IntMin = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int64_t IntMax = std::numeric_limits<std::int32_t>::max();
// Reserved list sizes: large enough for any plant, small enough to allocate.
inline constexpr std::int64_t CountMax = 1000000;

// The form of an integer key that holds lo..hi.
inline TAttrForm WholeIn(std::int64_t lo, std::int64_t hi)
{
    TAttrForm form{TAttrForm::Whole};
    form.lo = lo;
    form.hi = hi;
    return form;
}

template <class C>
TAttrKey<C> Int(std::string key, std::int32_t C::*m, std::int64_t lo = IntMin, std::int64_t hi = IntMax)
{
    return {std::move(key), [m](C& c) { return IntToText(c.*m); }, {}, [m](C& c) { return double(c.*m); },
            [m, lo, hi](C& c, const std::string& v) {
                std::int32_t n = 0;
                if (TextToIntIn(v, lo, hi, n))
                    c.*m = n;
            },
            WholeIn(lo, hi)};
}

// A count read from the component, written as a reservation of its list.
template <class C>
TAttrKey<C> Count(std::string key, std::int32_t (C::*get)() const, void (C::*reserve)(std::int32_t))
{
    return {std::move(key), [get](C& c) { return IntToText((c.*get)()); }, {},
            [get](C& c) { return double((c.*get)()); },
            [reserve](C& c, const std::string& v) {
                std::int32_t n = 0;
                if (TextToIntIn(v, 0, CountMax, n))
                    (c.*reserve)(n);
            },
            WholeIn(0, CountMax)};
}

// A code byte shown as its number; from outside it takes only the codes of
// its choice.
template <class C>
TAttrKey<C> Byte(std::string key, std::uint8_t C::*m, std::string (*text)(std::uint8_t),
                 std::uint8_t (*parse)(const std::string&))
{
    return {std::move(key), [m](C& c) { return IntToText(c.*m); }, {}, [m](C& c) { return double(c.*m); },
            [m](C& c, const std::string& v) {
                std::int32_t n = 0;
                if (TextToIntIn(v, 0, 255, n))
                    c.*m = static_cast<std::uint8_t>(n);
            },
            {TAttrForm::Choice, {}, {}, text, parse}};
}

template <class C>
TAttrKey<C> Float(std::string key, double C::*m)
{
    return {std::move(key), [m](C& c) { return FloatToText(c.*m); }, [m](C& c) { return FloatToValueText(c.*m); },
            [m](C& c) { return c.*m; }, [m](C& c, const std::string& v) { c.*m = TextToFloat(v); },
            {TAttrForm::Number}};
}

template <class C>
TAttrKey<C> Bool(std::string key, bool C::*m)
{
    return {std::move(key), [m](C& c) { return BoolToText(c.*m); }, [m](C& c) { return BoolDigitText(c.*m); },
            [m](C& c) { return c.*m ? 1.0 : 0.0; }, [m](C& c, const std::string& v) { c.*m = TextToBool(v); },
            {TAttrForm::Flag}};
}

template <class C>
TAttrKey<C> Name()
{
    return {"name", [](C& c) { return c.Name; }, {}, {}, [](C& c, const std::string& v) { c.SetName(v); }};
}

template <class C>
TAttrKey<C> Comment()
{
    return {"comment", [](C& c) { return c.Comment; }, {}, {}, [](C& c, const std::string& v) { c.SetComment(v); }};
}

template <class C>
TAttrKey<C> Order()
{
    return {"order", [](C& c) { return IntToText(c.Order); }, {}, [](C& c) { return double(c.Order); },
            [](C& c, const std::string& v) {
                std::int32_t n = 0;
                if (TextToIntIn(v, IntMin, IntMax, n))
                    c.SetOrder(n);
            },
            WholeIn(-1, IntMax)}; // below -1 the component refuses the order
}

// Both modes shown as mode words and written as numbers or words.
template <class C>
TAttrKeyList<C> ModeWords(std::uint8_t (*parse)(const std::string&))
{
    auto key = [parse](const char* k, TComponentMode C::*m, void (TMivoComponent::*set)(TComponentMode)) {
        return TAttrKey<C>{k, [m](C& c) { return ModeText(c.*m); }, [m](C& c) { return IntToText(c.*m); },
                           [m](C& c) { return double(c.*m); },
                           [parse, set](C& c, const std::string& v) {
                               std::uint8_t mode = 0;
                               if (TryCodeFromAttrText(v, parse, mode))
                                   (c.*set)(mode);
                           },
                           {TAttrForm::Choice, {}, {}, ModeText, parse}};
    };
    return {key("actmode", &C::ActMode, &TMivoComponent::SetActMode),
            key("reqmode", &C::ReqMode, &TMivoComponent::SetReqMode)};
}

// Both modes shown and written as numbers.
template <class C>
TAttrKeyList<C> ModeNumbers()
{
    auto key = [](const char* k, TComponentMode C::*m, void (TMivoComponent::*set)(TComponentMode)) {
        return TAttrKey<C>{k, [m](C& c) { return IntToText(c.*m); }, {}, [m](C& c) { return double(c.*m); },
                           [set](C& c, const std::string& v) {
                               std::int32_t n = 0;
                               if (TextToIntIn(v, 0, 255, n))
                                   (c.*set)(static_cast<TComponentMode>(n));
                           },
                           {TAttrForm::Choice, {}, {}, ModeText, ParseMode}};
    };
    return {key("actmode", &C::ActMode, &TMivoComponent::SetActMode),
            key("reqmode", &C::ReqMode, &TMivoComponent::SetReqMode)};
}

// The modes of a kind whose actual mode follows every request: each of the
// keys writes the requested mode and applies it at once.
template <class C>
TAttrKeyList<C> FollowingModes(std::initializer_list<const char*> names, bool valueAsNumber)
{
    TAttrKeyList<C> out;
    for (const char* k : names)
        out.push_back({k, [](C& c) { return ModeText(c.ActMode); },
                       valueAsNumber ? std::function<std::string(C&)>([](C& c) { return IntToText(c.ActMode); })
                                     : std::function<std::string(C&)>(),
                       [](C& c) { return double(c.ActMode); },
                       [](C& c, const std::string& v) {
                           std::uint8_t mode = 0;
                           if (!TryCodeFromAttrText(v, ParseMode, mode))
                               return;
                           c.SetReqMode(mode);
                           c.SetActMode(c.ReqMode);
                       },
                       {TAttrForm::Choice, {}, {}, ModeText, ParseMode}});
    return out;
}

// Status written as a number 0..255; shown by the kind's text or as a number.
// From outside it takes only the codes the kind's text names.
template <class C>
TAttrKey<C> Status(bool asText, std::string (*text)(std::uint8_t))
{
    return {"status",
            [asText](C& c) { return asText ? c.StatusText() : IntToText(c.Status); },
            [](C& c) { return IntToText(c.Status); },
            [](C& c) { return double(c.Status); },
            [](C& c, const std::string& v) {
                std::int32_t n = 0;
                if (TextToIntIn(v, 0, 255, n))
                    c.SetStatus(static_cast<std::uint8_t>(n));
            },
            {TAttrForm::Choice, {}, {}, text}};
}

} // namespace attrkeys

} // namespace mivo
