// export/sections.h (private): the check made on the four catalogue sections
// of a SAGA document (read once for a whole run, ReadCatalogueSections)
// before any table is touched.
#pragma once

#include "saga/saga.h"

namespace brivasto {

// Throws TransferError when `document` is not a SAGA document or holds
// elements the export cannot carry (ExportProblems, on its sections already
// read), before any table is touched.
void CheckSections(const SagaDocument& document, const CatalogueSections& sections);

}  // namespace brivasto
