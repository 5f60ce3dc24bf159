// The PostgreSQL server a ctest run shares: `start FILE` starts it and names it
// in FILE, `stop FILE` stops it and removes its directory. A machine without
// PostgreSQL starts nothing and still succeeds: the tests say why they skip.

#include "PostgresServer.h"

#include <iostream>

int main(int argc, char** argv) {
    const std::string command = argc == 3 ? argv[1] : "";
    if (command == "start") {
        std::string why;
        if (!kestrova::test::PostgresServer::Instance().StartShared(argv[2], why))
            std::cout << "no shared PostgreSQL server: " << why << '\n';
        return 0;
    }
    if (command == "stop") {
        kestrova::test::PostgresServer::StopShared(argv[2]);
        return 0;
    }
    std::cerr << "usage: kestrova_postgres_fixture start|stop FILE\n";
    return 2;
}
