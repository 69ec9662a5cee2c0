#include "channel/channel.h"
#include "trennic.h"

int LoadWin98(void) {
    try {
        return trennic::channel::LoadChannel();
    } catch (...) {
        // Nothing decided: no channel.
        trennic::channel::SetChannelMode(trennic::channel::Mode::None);
        return 0;
    }
}

int UnloadWin98(void) {
    try {
        return trennic::channel::UnloadChannel();
    } catch (...) {
        return 1;
    }
}
