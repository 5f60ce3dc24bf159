#pragma once
// Paths of the programs, plug-ins and data that tests and benchmarks run, as
// constant strings of one generated file of the target (cmake/ProgramPaths.cmake),
// so that no other object of the target carries an absolute path. Included
// into every C++ file of such a target by the build; NAME is defined only when
// the target was given it, as the definition on the compile line was.

#ifdef KESTROVA_HAS_KESTROVA_ACCOUNTDB_LIBRARY_FILE
extern const char kestrova_path_KESTROVA_ACCOUNTDB_LIBRARY_FILE[];
#define KESTROVA_ACCOUNTDB_LIBRARY_FILE kestrova_path_KESTROVA_ACCOUNTDB_LIBRARY_FILE
#endif
#ifdef KESTROVA_HAS_KESTROVA_ADMIN_EXE
extern const char kestrova_path_KESTROVA_ADMIN_EXE[];
#define KESTROVA_ADMIN_EXE kestrova_path_KESTROVA_ADMIN_EXE
#endif
#ifdef KESTROVA_HAS_KESTROVA_CONSOLE_EXE
extern const char kestrova_path_KESTROVA_CONSOLE_EXE[];
#define KESTROVA_CONSOLE_EXE kestrova_path_KESTROVA_CONSOLE_EXE
#endif
#ifdef KESTROVA_HAS_KESTROVA_CONSOLE_START_PROBE_EXE
extern const char kestrova_path_KESTROVA_CONSOLE_START_PROBE_EXE[];
#define KESTROVA_CONSOLE_START_PROBE_EXE kestrova_path_KESTROVA_CONSOLE_START_PROBE_EXE
#endif
#ifdef KESTROVA_HAS_KESTROVA_CONTROLD_EXE
extern const char kestrova_path_KESTROVA_CONTROLD_EXE[];
#define KESTROVA_CONTROLD_EXE kestrova_path_KESTROVA_CONTROLD_EXE
#endif
#ifdef KESTROVA_HAS_KESTROVA_LIST_BASELINE_EXE
extern const char kestrova_path_KESTROVA_LIST_BASELINE_EXE[];
#define KESTROVA_LIST_BASELINE_EXE kestrova_path_KESTROVA_LIST_BASELINE_EXE
#endif
#ifdef KESTROVA_HAS_KESTROVA_MARKER_DRIVER
extern const char kestrova_path_KESTROVA_MARKER_DRIVER[];
#define KESTROVA_MARKER_DRIVER kestrova_path_KESTROVA_MARKER_DRIVER
#endif
#ifdef KESTROVA_HAS_KESTROVA_MINIMAL_QT_WINDOW_EXE
extern const char kestrova_path_KESTROVA_MINIMAL_QT_WINDOW_EXE[];
#define KESTROVA_MINIMAL_QT_WINDOW_EXE kestrova_path_KESTROVA_MINIMAL_QT_WINDOW_EXE
#endif
#ifdef KESTROVA_HAS_KESTROVA_POSTGRES_STATE_FILE
extern const char kestrova_path_KESTROVA_POSTGRES_STATE_FILE[];
#define KESTROVA_POSTGRES_STATE_FILE kestrova_path_KESTROVA_POSTGRES_STATE_FILE
#endif
#ifdef KESTROVA_HAS_KESTROVA_SERVICE_PEER_EXE
extern const char kestrova_path_KESTROVA_SERVICE_PEER_EXE[];
#define KESTROVA_SERVICE_PEER_EXE kestrova_path_KESTROVA_SERVICE_PEER_EXE
#endif
#ifdef KESTROVA_HAS_KESTROVA_SETTINGS_GET_BASELINE_EXE
extern const char kestrova_path_KESTROVA_SETTINGS_GET_BASELINE_EXE[];
#define KESTROVA_SETTINGS_GET_BASELINE_EXE kestrova_path_KESTROVA_SETTINGS_GET_BASELINE_EXE
#endif
#ifdef KESTROVA_HAS_KESTROVA_TEST_AVPLUGIN
extern const char kestrova_path_KESTROVA_TEST_AVPLUGIN[];
#define KESTROVA_TEST_AVPLUGIN kestrova_path_KESTROVA_TEST_AVPLUGIN
#endif
#ifdef KESTROVA_HAS_KESTROVA_TEST_AVPLUGIN_POPUP
extern const char kestrova_path_KESTROVA_TEST_AVPLUGIN_POPUP[];
#define KESTROVA_TEST_AVPLUGIN_POPUP kestrova_path_KESTROVA_TEST_AVPLUGIN_POPUP
#endif
#ifdef KESTROVA_HAS_KESTROVA_TEST_PEERS_DIR
extern const char kestrova_path_KESTROVA_TEST_PEERS_DIR[];
#define KESTROVA_TEST_PEERS_DIR kestrova_path_KESTROVA_TEST_PEERS_DIR
#endif
