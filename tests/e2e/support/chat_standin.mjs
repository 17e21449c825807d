// The hosted model service for end-to-end runs, on 127.0.0.1: every numbered segment of a
// translation prompt comes back as "<text> [tr]", as the native suites' stand-in answers.
import http from 'node:http'

// The texts of the lines `i: "text"` after the "=== SEGMENTS ===" line, inner quotes escaped.
function promptSegments(user) {
  const at = user.indexOf('=== SEGMENTS ===\n')
  if (at < 0) return []
  const out = []
  for (const line of user.slice(at + 17).split('"\n')) {
    const open = line.indexOf(': "')
    if (open < 0) break
    out.push(line.slice(open + 3).replace(/"$/, '').replace(/\\"/g, '"'))
  }
  return out
}

export async function startChatStandIn() {
  const server = http.createServer((req, res) => {
    let body = ''
    req.on('data', (c) => (body += c))
    req.on('end', () => {
      res.setHeader('content-type', 'application/json')
      if (req.method === 'GET') return res.end(JSON.stringify(req.url.endsWith('/key') ? { data: { label: 'e2e' } } : { data: [] }))
      let user = ''
      try {
        for (const m of JSON.parse(body).messages ?? []) if (m.role === 'user' && typeof m.content === 'string') user = m.content
      } catch {
        // An unreadable request gets an empty translation list.
      }
      const content = JSON.stringify(promptSegments(user).map((text, index) => ({ index, translation: `${text} [tr]` })))
      res.end(JSON.stringify({ choices: [{ message: { role: 'assistant', content }, finish_reason: 'stop' }], usage: { prompt_tokens: 10, completion_tokens: 5 } }))
    })
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { base: `http://127.0.0.1:${server.address().port}`, close: () => server.close() }
}
