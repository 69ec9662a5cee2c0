/* A C host program: the header compiles as C and the library answers
   without any drive attached. */
#include <stdio.h>
#include <string.h>

#include "trennic.h"

int main(void) {
    _SDeviceInfo_4RecoveryAndUdate info;
    unsigned char mask = 0;
    unsigned short vid = 1, pid = 1;
    memset(&info, 0x5A, sizeof info);
    if (LoadWin98() != 0) return 1;
    if (Trennic_GetDrvName(&info) != TN_ERR_NO_DRIVE) return 2;
    if (info.hDevice != TN_INVALID_HANDLE_VALUE) return 3;
    gGetControllerType(&mask);
    gGetCheckVidPid(&vid, &pid);
    if (mask != 0xFF || vid != 0 || pid != 0) return 4;
    if (UnloadWin98() != 1) return 5;
    puts("ok");
    return 0;
}
