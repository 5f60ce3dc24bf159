#pragma once
// Which ODBC driver a connection text makes the driver manager load, and
// whether that driver may be loaded at all.
//
// A driver is code that runs inside whichever program connects (the console,
// kestrova-admin, kestrova-controld). It is accepted only by a name
// registered in the system's driver list (/etc/odbcinst.ini, whatever
// ODBCSYSINI says) or by the path of a file in a system library directory
// (/usr/lib, /lib, /usr/local/lib, ...) that lies in none of the
// installation's directories, so nothing an administrator can upload through
// the file commands is ever loaded. This holds for driver connection strings
// (DRIVER=...) and for data sources (DSN=..., or "DSN;user;password") whose
// odbc.ini entry names the driver, including an odbc.ini in the
// configuration directory.
//
// Accepted texts are turned into a driver connection string that names the
// driver by its checked absolute path, so the driver manager looks up no
// driver or data source of its own. Attributes that make a driver or the
// driver manager load other code or files of data sources (LoadExt,
// DMConnAttr, FILEDSN, ...) are refused.

#include "support/Status.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class OdbcDriverPolicy {
public:
    // Where drivers and data sources are looked up.
    struct Places {
        std::string systemDriverList;                  // the system's odbcinst.ini
        std::string systemDataSources;                 // the system's odbc.ini
        std::string userDataSources;                   // odbc.ini looked at first (may be empty)
        std::vector<std::string> libraryDirectories;   // drivers must lie below one
        std::vector<std::string> searchDirectories;    // where a bare file name is found
        std::vector<std::string> forbiddenDirectories; // the installation's
    };
    // The places of this machine. The user's data sources are the file
    // ODBCINI names, else `configDir`/odbc.ini when it exists, else
    // ~/.odbc.ini. `forbidden` are the installation's directories.
    static Places SystemPlaces(const std::string& configDir, std::vector<std::string> forbidden);

    enum class Verdict {
        Accepted,  // `driverConnection` holds the text to connect with
        Empty,     // no connection is set (empty or the placeholder)
        Undefined, // the data source is not defined anywhere
        Refused,   // a driver or an attribute that is not accepted
    };
    struct Result {
        Verdict verdict = Verdict::Refused;
        std::string driverConnection;
        std::string message; // one line, for Undefined and Refused
    };

    // Checks a connection text: "DSN;username;password" or a driver
    // connection string (any text with "=").
    static Result Check(std::string_view connection, const Places& places);

    // The check of a settings change: fails only for a refused driver or
    // attribute (a data source not yet defined is let through).
    static Status CheckSetting(std::string_view connection, const Places& places);
};

} // namespace kestrova
