#pragma once

// The status that opens every reply: element "StandardResponse" with its code and fixed text.
struct StandardResponse {
    explicit StandardResponse(int code = 0) : m_nCode(code) {}
    int m_nCode;
};

// A message without a record besides the status: a status-only reply, or a request without elements.
struct StandardResponseOnly {};
