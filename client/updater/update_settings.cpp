#include "updater/update_settings.h"

namespace updater {

const char* const UpdateServerHost = KESTROVIA_UPDATE_SERVER_HOST;

}  // namespace updater
