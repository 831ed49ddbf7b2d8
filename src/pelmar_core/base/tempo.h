// Time as the system stores and compares it: UTC instants with microsecond precision.
// Stored text is always "YYYY-MM-DD HH:MM:SS.ffffff" (fixed width), so comparing two stored
// texts compares the two instants. ISO 8601 is what leaves the program and what it reads back.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pelmar {

using Instante = std::chrono::sys_time<std::chrono::microseconds>;

// The current time (UTC).
Instante agora_utc();

// Fixed-width storage text in UTC, e.g. "2026-12-20 21:05:03.000120".
std::string texto_armazenado(Instante t);

// ISO 8601 with the UTC offset, microseconds only when not zero:
// "2026-12-20T21:05:03+00:00", "2026-12-20T21:05:03.000120+00:00".
std::string iso8601(Instante t);

// Reads ISO 8601 dates and date-times ("2026-12-20", "2026-12-20T21:05", "...:03.5Z",
// "...+03:00", space instead of T). No offset means UTC. Empty optional when not a valid time.
std::optional<Instante> ler_iso8601(std::string_view texto);

// A bare ISO date "AAAA-MM-DD" (blanks around it ignored) as midnight UTC of that day: the
// bound of a period typed on a form. Empty optional for anything else, a date-time included.
std::optional<Instante> ler_dia_iso(std::string_view texto);

// Midnight UTC of the day `t` falls on.
Instante inicio_do_dia(Instante t);

// A calendar date-time from its parts, taken as UTC.
Instante instante_utc(int ano, unsigned mes, unsigned dia, unsigned hora = 0, unsigned minuto = 0,
                      unsigned segundo = 0, unsigned micro = 0);

}  // namespace pelmar
