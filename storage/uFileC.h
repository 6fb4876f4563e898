#pragma once
// The application file of the desktop: every processor object also carries
// the processor's trend pages.
#include "storage/mcFile.h"

#include <cstddef>

namespace mivo {

class TTrendsList;

class TMivoAppFileC : public TMivoAppFile {
public:
    // The trend sets of the loaded processors, kept by the caller.
    explicit TMivoAppFileC(TTrendsList& trends);

    TTrendsList& Trends;

protected:
    void WriteProcSections() override;
    void ReadProcSections() override;
    void BeginLoad() override;
    void RollbackLoad() override;

    void WriteTrends();
    void ReadTrends();

private:
    std::size_t trendsBefore_ = 0;
};

} // namespace mivo
