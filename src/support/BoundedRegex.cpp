/*
 * Compiles a pattern once with PCRE2 and searches subjects with per-search limits held in one
 * match context. The constructor either leaves both code and context set, or sets problem_ and
 * leaves the code null, which Valid reports and Match answers as Undecided. Each Match makes its
 * own match data and charges its time to an optional budget. In Latin-1 mode both pattern and
 * subject are converted to UTF-8 first.
 */
#include "support/BoundedRegex.h"

#include "support/Strings.h"

// PCRE2 needs this width before its header is included; 8 selects the functions on byte-sized code
// units.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace kestrova {

struct BoundedRegex::Impl {
    bool latin1 = false;
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    ~Impl() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

BoundedRegex::BoundedRegex(std::string_view pattern, bool caseless, RegexLimits limits,
                           RegexText form)
    : impl_(std::make_unique<Impl>()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Latin-1 text is searched as UTF-8 in PCRE2's UTF mode, whose caseless
    // matching knows the case of every Latin-1 letter; without PCRE2_UCP the
    // classes "\w", "\d", "\s" stay ASCII, as on bytes.
    impl_->latin1 = form == RegexText::Latin1;
    const std::string utf8 = impl_->latin1 ? Latin1ToUtf8(pattern) : std::string();
    const std::string_view compiled = impl_->latin1 ? std::string_view(utf8) : pattern;
    uint32_t options = caseless ? PCRE2_CASELESS : 0u;
    if (impl_->latin1)
        options |= PCRE2_UTF;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(compiled.data()), compiled.size(),
                                options, &error, &offset, nullptr);
    if (!impl_->code) {
        PCRE2_UCHAR text[256];
        if (pcre2_get_error_message(error, text, sizeof text) < 0)
            text[0] = 0;
        problem_ = std::string(reinterpret_cast<const char*>(text)) + " at offset " +
                   std::to_string(offset);
        return;
    }
    impl_->context = pcre2_match_context_create(nullptr);
    if (!impl_->context) {
        // Freed and nulled so that Valid reports false when no context could be made.
        pcre2_code_free(impl_->code);
        impl_->code = nullptr;
        problem_ = "out of memory";
        return;
    }
    // The limits live in the context that every Match passes, so each search gets the same bounds;
    // the default heap limit of 4096 KiB is 4 MiB.
    pcre2_set_match_limit(impl_->context, limits.matchLimit);
    pcre2_set_depth_limit(impl_->context, limits.depthLimit);
    pcre2_set_heap_limit(impl_->context, limits.heapLimitKiB);
}

BoundedRegex::~BoundedRegex() = default;

bool BoundedRegex::Valid() const {
    return impl_->code != nullptr;
}

RegexOutcome BoundedRegex::Match(std::string_view subject, RegexBudget* budget) const {
    if (!impl_->code || (budget && budget->Spent()))
        return RegexOutcome::Undecided;
    // Match data of its own per search, so one pattern serves several
    // threads.
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
    if (!data)
        return RegexOutcome::Undecided;
    const auto start = std::chrono::steady_clock::now();
    // Latin-1 always converts to valid UTF-8.
    const std::string utf8 = impl_->latin1 ? Latin1ToUtf8(subject) : std::string();
    const std::string_view searched = impl_->latin1 ? std::string_view(utf8) : subject;
    const int rc =
        pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(searched.data()), searched.size(), 0,
                    impl_->latin1 ? PCRE2_NO_UTF_CHECK : 0u, data, impl_->context);
    // Time is charged on every outcome, so the budget can go below zero; Spent then stops the next
    // search.
    if (budget)
        budget->Charge(std::chrono::steady_clock::now() - start);
    pcre2_match_data_free(data);
    if (rc >= 0)
        return RegexOutcome::Found;
    // Any other negative code, such as a reached limit, counts as Undecided.
    return rc == PCRE2_ERROR_NOMATCH ? RegexOutcome::NotFound : RegexOutcome::Undecided;
}

} // namespace kestrova
