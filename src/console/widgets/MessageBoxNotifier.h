#pragma once
// The notifier of the console: each message and question is a task-modal
// message box over the active window.

#include "support/Notifier.h"

namespace kestrova {

class MessageBoxNotifier final : public Notifier {
public:
    void Message(NoticeKind kind, std::string_view text) override;
    [[nodiscard]] Answer Ask(NoticeKind kind, std::string_view text, AnswerSet answers,
                             Answer preferred) override;
    // The detail is the box's informative text, below the fixed text.
    [[nodiscard]] Answer AskWithDetail(NoticeKind kind, std::string_view text,
                                       std::string_view detail, AnswerSet answers,
                                       Answer preferred) override;

private:
    Answer AskBox(NoticeKind kind, std::string_view text, std::string_view detail,
                  AnswerSet answers, Answer preferred);
};

} // namespace kestrova
