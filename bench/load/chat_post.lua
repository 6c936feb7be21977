-- wrk script: POSTs one chat-completion body, read from the file named by the
-- first script argument, to the path of the second (default the chat route),
-- and prints the run's figures as one key=value line.
--   wrk -s chat_post.lua URL -- BODY_FILE [PATH]

function init(args)
  local file = assert(io.open(args[1], "rb"))
  wrk.method = "POST"
  wrk.path = args[2] or "/v1/chat/completions"
  wrk.body = file:read("*a")
  wrk.headers["Content-Type"] = "application/json"
  file:close()
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("requests=%d duration_us=%d p50_us=%d p99_us=%d errors=%d non2xx=%d\n",
    summary.requests, summary.duration, latency:percentile(50), latency:percentile(99),
    e.connect + e.read + e.write + e.timeout, e.status))
end
