/* The state machine shared by the stack's XML parser and the compact scanner. Each context
 * type supplies an Ops class with its token and callbacks; the context itself holds the
 * fields state, skipWhitespace, processingInstruction, closing, quote and previous. */
#pragma once

#include <stdint.h>

namespace xml_machine
{

enum State : uint8_t {
    text_state,
    after_lt,
    after_bang,
    after_bang_dash,
    comment,
    comment_dash,
    comment_dash_dash,
    tag_rest,
    element_name,
    attribute_name,
    after_attribute_name,
    after_equals,
    attribute_value
};

inline bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/* Ops, static members over Ctx *:
 *   append(p, c) / append_name(p, c)  add a character (dropped when the token is full),
 *   clear(p), length(p), separate(p)  the token; separate appends the name's zero separator,
 *   element(p), tag_end(p), value(p), bare(p)  the callbacks (bare: an attribute without
 *     value, the token not empty), each emptying the token where it delivers it,
 *   flush_text(p, c)  delivers a non-empty text token in state 0 before character c,
 *   full(p)  the token holds as many characters as it can. */
template <class Ops, class Ctx> int step(Ctx *p, char c, bool *consumed)
{
    *consumed = true;
    switch (p->state) {
    case text_state:
        if (c == '<') {
            p->state = after_lt;
        } else {
            Ops::append(p, c);
            p->skipWhitespace = 1;
        }
        return 0;
    case after_lt:
        if (c == '!') {
            p->state = after_bang;
            return 0;
        }
        Ops::clear(p);
        p->processingInstruction = c == '?';
        p->closing = c == '/';
        p->state = element_name;
        *consumed = c == '?' || c == '/';
        return 0;
    case after_bang:
        p->state = c == '-' ? after_bang_dash : text_state;
        return 0;
    case after_bang_dash:
        p->state = c == '-' ? comment : text_state;
        return 0;
    case comment:
        p->state = c == '-' ? comment_dash : comment;
        return 0;
    case comment_dash:
        p->state = c == '-' ? comment_dash_dash : comment;
        return 0;
    case comment_dash_dash:
        if (c == '>') {
            p->state = text_state;
            p->skipWhitespace = 1;
        } else {
            p->state = comment;
        }
        return 0;
    case tag_rest:
        if (c == '>') {
            p->closing = p->previous == '/';
            p->skipWhitespace = 1;
            p->state = text_state;
            return Ops::tag_end(p);
        }
        return 0;
    case element_name:
        if (is_space(c)) {
            p->skipWhitespace = 1;
            p->state = attribute_name;
            return Ops::element(p);
        }
        if (c == '/' || c == '>') {
            *consumed = false;
            p->state = tag_rest;
            return Ops::element(p);
        }
        if (c == '?' && p->processingInstruction) {
            p->state = tag_rest;
            return Ops::element(p);
        }
        Ops::append(p, c);
        return 0;
    case attribute_name:
        if (c == '?' && p->processingInstruction && Ops::length(p) == 0) {
            p->state = tag_rest;
        } else if (is_space(c)) {
            p->skipWhitespace = 1;
            p->state = after_attribute_name;
        } else if (c == '=') {
            *consumed = false;
            p->state = after_attribute_name;
        } else if (c == '/' || c == '>') {
            *consumed = false;
            p->state = tag_rest;
            return Ops::length(p) != 0 ? Ops::bare(p) : 0;
        } else {
            Ops::append_name(p, c);
        }
        return 0;
    case after_attribute_name:
        if (c == '=') {
            p->skipWhitespace = 1;
            p->state = after_equals;
            return 0;
        }
        *consumed = false;
        p->state = attribute_name;
        return Ops::length(p) != 0 ? Ops::bare(p) : 0;
    case after_equals:
        p->quote = c == '"' || c == '\'' ? static_cast<uint8_t>(c) : 0;
        *consumed = p->quote != 0;
        Ops::separate(p);
        p->state = attribute_value;
        return 0;
    default: // attribute_value
        if (p->quote != 0 ? c == static_cast<char>(p->quote) : is_space(c)) {
            p->state = attribute_name;
            return Ops::value(p);
        }
        if (p->quote == 0 && (c == '/' || c == '>')) {
            *consumed = false;
            p->state = tag_rest;
            return Ops::value(p);
        }
        Ops::append(p, c);
        return 0;
    }
}

/* Feeds a zero-terminated text: 0 when all of it was consumed, else the first non-zero
 * callback result (a text token waiting is then delivered). A word cut at the end of the text
 * stays in the token, so a document fed in pieces gives the same callbacks. */
template <class Ops, class Ctx> int feed(Ctx *p, const char *text)
{
    int result = 0;
    for (; *text != 0 && result == 0; ++text) {
        const char c = *text;
        if ((p->skipWhitespace && is_space(c)) || c == '<' || Ops::full(p))
            result = Ops::flush_text(p, c);
        if (result != 0)
            break;
        if (p->skipWhitespace && is_space(c)) {
            p->previous = static_cast<uint8_t>(c);
            continue;
        }
        p->skipWhitespace = 0;
        bool consumed = false;
        while (!consumed && result == 0)
            result = step<Ops>(p, c, &consumed);
        p->previous = static_cast<uint8_t>(c);
    }
    if (result != 0)
        Ops::flush_text(p, 0);
    return result;
}

} // namespace xml_machine
