#include "container/patch_doc.h"

#include "platform/path_rules.h"

namespace tlm {

CPatchDoc::CPatchDoc(RunContext& ctx) : m_ctx(ctx), m_stubPath(ProgramFolder() / "TlApply.exe") {}

CPatchDoc::~CPatchDoc() = default;

}  // namespace tlm
