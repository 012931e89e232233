/* The engine header must serve a C caller as it is: this program is compiled
 * as C and uses a handle through nothing but the header. */
#include <stdio.h>

#include "quietlume/quietlume_core.h"

int main(void)
{
    ql_handle handle = ql_create();
    float left[512];
    float right[512];
    bool read_ok;
    if (handle == NULL) return 1;
    read_ok = ql_read_audio(handle, left, right, 512);
    ql_destroy(handle);
    if (read_ok || left[0] != 0.0f || ql_prompt_status(NULL) != 3) {
        fprintf(stderr, "unexpected results through the C header\n");
        return 1;
    }
    return 0;
}
