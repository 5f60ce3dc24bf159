/*
 * Runs the log database dialog's actions against the account database library. Open saves the
 * library's current connection text and marks the tools open. TestConnection only checks a typed
 * text, while ChangeTables switches the library to that text before working. Close, also run by
 * the destructor, hands the saved text back once per Open. Every action first makes sure the
 * library loads and reports a load failure through the Notifier instead of going on.
 */
#include "store/settings/LogDatabaseTools.h"

#include "store/database/AccountDatabaseLibrary.h"
#include "support/Notifier.h"

namespace kestrova {

LogDatabaseTools::LogDatabaseTools(AccountDatabaseLibrary& library) : library_(library) {}

void LogDatabaseTools::Open() {
    // Restoring first means a second Open saves the library's original text, not one that a
    // ChangeTables call set after the first Open.
    Close();
    if (!library_.Load() || !library_.Fn().DBGetConnection)
        return;
    DBText current;
    library_.Fn().DBGetConnection(current.Buffer());
    remembered_ = current.Text();
    open_ = true;
}

void LogDatabaseTools::Close() {
    if (!open_)
        return;
    open_ = false;
    if (library_.IsLoaded() && library_.Fn().DBSetConnection)
        library_.Fn().DBSetConnection(DBText(remembered_).In());
}

bool LogDatabaseTools::Loaded(Notifier& notifier) {
    if (!library_.Load()) {
        notifier.Message(NoticeKind::Error, DatabaseLibraryMissingMessage);
        return false;
    }
    return true;
}

void LogDatabaseTools::TestConnection(Notifier& notifier, std::string_view connection) {
    if (!Loaded(notifier))
        return;
    if (library_.Fn().DBCheckConnection(DBText(connection).In()))
        notifier.Message(NoticeKind::Information, LogDatabaseText::TestSuccessful);
    else
        notifier.Message(NoticeKind::Error, library_.ErrorString());
}

void LogDatabaseTools::ChangeTables(Notifier& notifier, std::string_view connection, bool create) {
    if (!Loaded(notifier))
        return;
    const auto& fn = library_.Fn();
    if (!fn.DBCheckConnection(DBText(connection).In())) {
        notifier.Message(NoticeKind::Error, library_.ErrorString());
        return;
    }
    // This is set before the question, so a No answer still leaves the library on the typed text;
    // only Close after an Open puts the saved text back.
    fn.DBSetConnection(DBText(connection).In());
    if (notifier.Ask(NoticeKind::Question, LogDatabaseText::AreYouSure, AnswerSet::YesNo,
                     Answer::Yes) != Answer::Yes)
        return;
    const bool done = create ? fn.DBCreateLogTables(0) != 0 : fn.DBDropLogTables(0) != 0;
    if (done)
        notifier.Message(NoticeKind::Information, create ? LogDatabaseText::CreationSuccessful
                                                         : LogDatabaseText::RemovalSuccessful);
    else
        notifier.Message(NoticeKind::Error, library_.ErrorString());
}

} // namespace kestrova
