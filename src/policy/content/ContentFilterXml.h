#pragma once
// The exchange document of content filters ("ContentFilter.xml"): whole
// filters with their conditions and the contents of their own files, so they
// can be carried to another installation. The document holds values, never
// the names of the files: an imported filter gets new files of its own.

#include "policy/content/ContentFilterStore.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::policy {

inline constexpr std::string_view DefaultExportFileName = "ContentFilter.xml";

// One filter as the document carries it.
struct ExchangedFilter {
    TContentFilterRecord record; // its file names are not part of the document
    std::vector<TContentCondition> conditions;
    bool hasActions = false; // the action data file was there to be read
    TContentActionData actions;
    std::string headerText;
};

// The whole document for the filters, in the order given. A header edit text
// that holds "</VALUE>" or "</HEADER>" cannot be carried (the document holds
// it unescaped): the failure names the filter.
StoreResult<std::string> WriteFilterDocument(const std::vector<ExchangedFilter>& filters);

// Every FILTER element of the document, in document order. A text that is
// not a document gives none.
std::vector<ExchangedFilter> ReadFilterDocument(std::string_view document);

// Reads the filters at the positions (0-based, in list order) with their
// files, ready for WriteFilterDocument.
StoreResult<std::vector<ExchangedFilter>> CollectFilters(ContentFilterStore& store,
                                                         const std::vector<int32_t>& positions);

// Appends the filters to the list, each with new files of its own. All or
// nothing: when a file or the list cannot be written, the files made so far
// are removed and the list is left as it was.
Status ImportFilters(ContentFilterStore& store, const std::vector<ExchangedFilter>& filters);

} // namespace kestrova::policy
