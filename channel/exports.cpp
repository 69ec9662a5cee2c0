#include "channel/channel.h"
#include "platform/boundary.h"
#include "trennic.h"

int LoadWin98(void) {
    return trennic::GuardValue(0, [] {
        const int loaded = trennic::GuardValue(-1, [] { return trennic::channel::LoadChannel(); });
        if (loaded >= 0) return loaded;
        // A load that threw decided nothing: no channel.
        trennic::channel::SetChannelMode(trennic::channel::Mode::None);
        return 0;
    });
}

int UnloadWin98(void) {
    return trennic::GuardValue(1, [] { return trennic::channel::UnloadChannel(); });
}
