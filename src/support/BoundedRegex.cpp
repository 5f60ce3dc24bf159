#include "support/BoundedRegex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace kestrova {

struct BoundedRegex::Impl {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    ~Impl() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

BoundedRegex::BoundedRegex(std::string_view pattern, bool caseless, RegexLimits limits)
    : impl_(std::make_unique<Impl>()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                caseless ? PCRE2_CASELESS : 0u, &error, &offset, nullptr);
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
        pcre2_code_free(impl_->code);
        impl_->code = nullptr;
        problem_ = "out of memory";
        return;
    }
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
    const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                               subject.size(), 0, 0, data, impl_->context);
    if (budget)
        budget->Charge(std::chrono::steady_clock::now() - start);
    pcre2_match_data_free(data);
    if (rc >= 0)
        return RegexOutcome::Found;
    return rc == PCRE2_ERROR_NOMATCH ? RegexOutcome::NotFound : RegexOutcome::Undecided;
}

} // namespace kestrova
