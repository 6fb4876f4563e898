// Fuzz target of the mask reader: any text reads or fails with a conversion
// error, within the lines it holds; what was read writes back to a text that
// reads to the same shown lists.
#include "storage/uExportMask.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace mivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    TMaskLists lists;
    lists.Reset();
    try {
        ReadMaskText(text, lists);
    } catch (const EMivoError&) {
        // A count line that is no integer ends the read; what was read stays.
    }
    const std::string saved = MaskText(lists);
    TMaskLists again;
    again.Reset();
    ReadMaskText(saved, again);
    if (again.Shown != lists.Shown || MaskText(again) != saved) {
        std::fprintf(stderr, "exportMask_fuzz: the written mask reads back otherwise:\n%s\n", saved.c_str());
        std::abort();
    }
    return 0;
}
