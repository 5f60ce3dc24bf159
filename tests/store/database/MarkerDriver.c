/* A shared object that stands for code an administrator uploads: loading it
   runs its constructor, which writes the file KESTROVA_MARKER_FILE names. The
   driver tests check that this file never appears. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void Loaded(void) {
    const char* path = getenv("KESTROVA_MARKER_FILE");
    if (path && *path) {
        FILE* file = fopen(path, "w");
        if (file) {
            fputs("loaded\n", file);
            fclose(file);
        }
    }
}
