// The ports are interfaces only; this file gives their library an object.
#include "services/korvane/internal/port/album_repository.h"
#include "services/korvane/internal/port/auth_code_repository.h"
#include "services/korvane/internal/port/email_sender.h"
#include "services/korvane/internal/port/example_repository.h"
#include "services/korvane/internal/port/media_repository.h"
#include "services/korvane/internal/port/persona_repository.h"
#include "services/korvane/internal/port/session_repository.h"
#include "services/korvane/internal/port/user_repository.h"
