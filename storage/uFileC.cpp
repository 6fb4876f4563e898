#include "storage/uFileC.h"

#include "storage/classTrends.h"

namespace mivo {

TMivoAppFileC::TMivoAppFileC(TTrendsList& trends) : Trends(trends) {}

void TMivoAppFileC::WriteProcSections() { TMivoAppFile::WriteProcSections(); }
void TMivoAppFileC::ReadProcSections() { TMivoAppFile::ReadProcSections(); }
void TMivoAppFileC::BeginLoad() { trendsBefore_ = Trends.Count(); }
void TMivoAppFileC::RollbackLoad() { Trends.Truncate(trendsBefore_); }

} // namespace mivo
