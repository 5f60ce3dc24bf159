/*
 * Turns notice kinds into captions and answer sets into the answers they offer, and implements the
 * scripted notifier that records each notice. Ask takes the queued front answer only when the
 * question's buttons offer it, and otherwise leaves the queue as it is and falls back on
 * DismissAnswer. AskWithDetail goes through Ask and then fills in the detail of the notice Ask has
 * just recorded.
 */
#include "support/Notifier.h"

#include <algorithm>

namespace kestrova {

std::string_view NoticeCaption(NoticeKind kind) {
    switch (kind) {
    case NoticeKind::Error:
        return "Error";
    case NoticeKind::Warning:
        return "Warning";
    case NoticeKind::Information:
        return "Information";
    case NoticeKind::Question:
        return "Question";
    }
    // Reached only for a value outside the enumerators; it falls back on the plainest caption.
    return "Information";
}

bool Offers(AnswerSet answers, Answer answer) {
    switch (answers) {
    case AnswerSet::YesNo:
        return answer == Answer::Yes || answer == Answer::No;
    case AnswerSet::YesNoCancel:
        return answer == Answer::Yes || answer == Answer::No || answer == Answer::Cancel;
    case AnswerSet::OkCancel:
        return answer == Answer::Ok || answer == Answer::Cancel;
    }
    // A set outside the enumerators offers no answer.
    return false;
}

Answer DismissAnswer(AnswerSet answers) {
    // YesNoCancel and OkCancel give Cancel; YesNo gives No.
    return Offers(answers, Answer::Cancel) ? Answer::Cancel : Answer::No;
}

void ScriptedNotifier::Message(NoticeKind kind, std::string_view text) {
    // A message keeps the answers and answer defaults, which mean nothing when question is false.
    notices_.push_back(Notice{kind, std::string(text), false, AnswerSet::YesNo, Answer::Ok, {}});
}

Answer ScriptedNotifier::Ask(NoticeKind kind, std::string_view text, AnswerSet answers,
                             Answer /*preferred*/) {
    Answer answer = DismissAnswer(answers);
    // An answer the buttons do not offer stays at the front of the queue. For example, a queued Ok
    // meeting a YesNo question leaves that question with No, counted as unscripted, and the Ok
    // waits for a later question.
    if (!script_.empty() && Offers(answers, script_.front())) {
        answer = script_.front();
        script_.pop_front();
    } else {
        ++unscripted_;
    }
    notices_.push_back(Notice{kind, std::string(text), true, answers, answer, {}});
    return answer;
}

Answer ScriptedNotifier::AskWithDetail(NoticeKind kind, std::string_view text,
                                       std::string_view detail, AnswerSet answers,
                                       Answer preferred) {
    const Answer answer = Ask(kind, text, answers, preferred);
    // Ask has just appended this question's notice, so back() is that notice.
    notices_.back().detail = std::string(detail);
    return answer;
}

std::size_t ScriptedNotifier::Count(std::string_view text) const {
    return static_cast<std::size_t>(std::count_if(notices_.begin(), notices_.end(),
                                                  [&](const Notice& n) { return n.text == text; }));
}

void ScriptedNotifier::Clear() {
    notices_.clear();
    script_.clear();
    unscripted_ = 0;
}

} // namespace kestrova
