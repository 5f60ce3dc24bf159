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
};

} // namespace kestrova
