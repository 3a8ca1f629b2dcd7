# What a start-up of the service will offer, from the environment this script
# sees (a .env file may still change the generic settings); sourced by
# scripts/run, which calls start_banner just before starting the service.
# Whether an AI provider key is set, in the environment or in ./.env (which
# the service and the worker read too).
provider_configured() {
  [ -n "${LAOZHANG_API_KEY:-}" ] || [ -n "${GEMINI_API_KEY:-}" ] ||
    { [ -f .env ] && grep -Eq '^[[:space:]]*(export[[:space:]]+)?(LAOZHANG_API_KEY|GEMINI_API_KEY)=[^[:space:]#]' .env; }
}

start_banner() {
  local url="http://localhost:${SERVER_PORT:-8001}"
  local providers=() store mail mode
  if [ -n "${LAOZHANG_API_KEY:-}" ]; then providers+=(LaoZhang); fi
  if [ -n "${GEMINI_API_KEY:-}" ]; then providers+=(Gemini); fi
  if [ -n "${GCS_BUCKET:-}" ]; then
    store="Cloud Storage bucket $GCS_BUCKET"
  elif [ -n "${STORAGE_DIR:-}" ]; then
    store="disk store in $STORAGE_DIR"
  else
    store="in memory (files vanish when the service stops; STORAGE_DIR keeps them on disk)"
  fi
  if [ -n "${NOTIFY_URL:-}" ] && [ -n "${NOTIFY_API_KEY:-}" ]; then
    mail="notification service at $NOTIFY_URL"
  else
    mail="log only (e-mails are written to the log; NOTIFY_URL and NOTIFY_API_KEY send them)"
  fi
  if [ -n "${DATABASE_URL:-}" ]; then mode="database (PostgreSQL + Redis)"; else mode="standalone (everything in memory)"; fi
  {
    echo "run: korvane at $url (API under $url/api/korvane)"
    echo "run:   API reference    $url/reference (the description: $url/api/korvane/openapi.json)"
    echo "run:   mode             $mode"
    if [ -n "${DATABASE_URL:-}" ] && provider_configured; then
      echo "run:   AI providers     used by the worker (korvane-worker, health on :${WORKER_HEALTH_PORT:-8002}), which does the AI work"
    elif [ -n "${DATABASE_URL:-}" ]; then
      echo "run:   AI providers     none: no AI provider key, so no worker is started and generation and chat answers"
      echo "run:                    are off (jobs wait as pending; set LAOZHANG_API_KEY or GEMINI_API_KEY)"
    elif ((${#providers[@]})); then
      echo "run:   AI providers     ${providers[*]}"
    else
      echo "run:   AI providers     none: no AI provider key, so generation and chat answers are off"
      echo "run:                    (set LAOZHANG_API_KEY or GEMINI_API_KEY)"
    fi
    echo "run:   files            $store"
    echo "run:   e-mail           $mail"
    if [ -n "${METRICS_ADDR-127.0.0.1:9464}" ]; then
      echo "run:   metrics          http://${METRICS_ADDR:-127.0.0.1:9464}/metrics (Prometheus text format)"
    else
      echo "run:   metrics          off (METRICS_ADDR is empty)"
    fi
    echo "run:   try it           scripts/try (in another terminal)"
  } >&2
}
