/*
 * Gathers figures about an installation and writes them as metrics text. ReadInstallationFigures
 * counts the outgoing queue from the mail directory's "forward" subdirectory and reads the disk
 * space of the mail directory. InstallationMetricsText writes a help-and-type header and one
 * sample for each figure that is set, plus one sample per certificate expiry. A figure left unset
 * is omitted rather than written as zero.
 */
#include "monitor/services/InstallationMetrics.h"

#include "monitor/services/MetricsText.h"
#include "monitor/stats/ServerSummary.h"
#include "platform/Host.h"
#include "store/trash/TrashOperations.h"

#include <string_view>

namespace kestrova::monitor {

namespace {

// Writes the header, then one sample "name{labels} value"; labels is either empty or a complete
// braced list.
void Metric(std::string& out, std::string_view name, std::string_view type, std::string_view help,
            std::string_view labels, const std::string& value) {
    AppendMetricHeader(out, name, type, help);
    out += name;
    out += labels;
    out += ' ';
    out += value;
    out += '\n';
}

// A label value as the text format takes it: backslash, quote and line feed
// escaped.
std::string LabelValue(std::string_view text) {
    std::string out;
    // Example: ab"c followed by a line feed becomes ab\"c\n, so the value stays inside its quotes
    // on one line.
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace

InstallationFigures ReadInstallationFigures(const Installation& installation) {
    InstallationFigures figures;
    const auto mail = MailDirectoryOnHost(installation);
    // Without a mail directory every figure stays unset, and no metric is written for any of them.
    if (!mail)
        return figures;
    std::string mailDir = *mail;
    // Trailing slashes are removed so "/forward" is not added after one; a lone "/" is kept.
    while (mailDir.size() > 1 && mailDir.back() == '/')
        mailDir.pop_back();
    DirectoryTally queue;
    // Each figure is set only when its read succeeds, so an unreadable queue or disk leaves a gap
    // instead of a false zero.
    if (TallyDirectory(mailDir + "/forward", queue)) {
        figures.queueMessages = queue.messages;
        figures.queueBytes = queue.bytes;
    }
    int64_t freeBytes = 0;
    int64_t sizeBytes = 0;
    if (platform::DiskSpace(mailDir, freeBytes, sizeBytes)) {
        figures.mailDiskFree = freeBytes;
        figures.mailDiskSize = sizeBytes;
    }
    return figures;
}

std::string InstallationMetricsText(const InstallationFigures& figures) {
    std::string out;
    // These checks test whether the figure is set, not its value, so a queue of 0 messages is
    // still written.
    if (figures.queueMessages)
        Metric(out, "kestrova_queue_messages", "gauge", "Messages in the outgoing queue.", "",
               std::to_string(*figures.queueMessages));
    if (figures.queueBytes)
        Metric(out, "kestrova_queue_bytes", "gauge", "Bytes of the messages in the outgoing queue.",
               "", std::to_string(*figures.queueBytes));
    if (figures.mailDiskFree)
        Metric(out, "kestrova_disk_free_bytes", "gauge",
               "Bytes available on the disk of the directory.", "{directory=\"mail\"}",
               std::to_string(*figures.mailDiskFree));
    if (figures.mailDiskSize)
        Metric(out, "kestrova_disk_size_bytes", "gauge", "Size of the disk of the directory.",
               "{directory=\"mail\"}", std::to_string(*figures.mailDiskSize));
    if (figures.loginFailures)
        Metric(out, "kestrova_login_failures_total", "counter",
               "Refused administrator log-ins at the Control service.", "",
               std::to_string(*figures.loginFailures));
    // One header covers all certificate samples; each sample is labelled with its escaped name and
    // carries the expiry in whole seconds.
    if (!figures.certificates.empty()) {
        AppendMetricHeader(out, "kestrova_certificate_expiry_timestamp_seconds", "gauge",
                           "When the certificate expires, in seconds since the Unix epoch.");
        for (const auto& [name, notAfter] : figures.certificates)
            out += "kestrova_certificate_expiry_timestamp_seconds{certificate=\"" +
                   LabelValue(name) + "\"} " + std::to_string(static_cast<int64_t>(notAfter)) +
                   '\n';
    }
    return out;
}

} // namespace kestrova::monitor
