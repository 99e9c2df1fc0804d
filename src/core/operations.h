#pragma once

// The name of every kind of request the program sends (HttpRequest::operation),
// set where the request is made. A short stable name: "<server>.<what>".
// Each name here is a row of the two client sweeps in the tests (the echoed
// credentials and the bounded replies); a name without a row fails them, and
// so does a request made with none.
namespace Operation {

// Model providers. The OpenAI protocol serves OpenAI, Mistral and compatible servers.
inline constexpr char OpenAIChat[] = "openai.chat";
inline constexpr char OpenAIChatStream[] = "openai.chat-stream";
inline constexpr char OpenAIModels[] = "openai.models";
inline constexpr char ClaudeMessages[] = "claude.messages";
inline constexpr char ClaudeMessagesStream[] = "claude.messages-stream";
inline constexpr char ClaudeModels[] = "claude.models";
inline constexpr char GeminiGenerate[] = "gemini.generate";
inline constexpr char GeminiGenerateStream[] = "gemini.generate-stream";
inline constexpr char GeminiModels[] = "gemini.models";
inline constexpr char OllamaChat[] = "ollama.chat";
inline constexpr char OllamaChatStream[] = "ollama.chat-stream";
inline constexpr char OllamaTags[] = "ollama.tags";
inline constexpr char PriceCatalogue[] = "pricing.catalogue";

// The account.
inline constexpr char AccountSignIn[] = "account.sign-in";
inline constexpr char AccountAIRecord[] = "account.ai-record";
inline constexpr char AccountUsageReport[] = "account.usage-report";
inline constexpr char AccountPromptSuggestions[] = "account.prompt-suggestions";

// The account's tool server (MCP over HTTP).
inline constexpr char MCPInitialize[] = "mcp.initialize";
inline constexpr char MCPInitialized[] = "mcp.initialized";
inline constexpr char MCPToolsList[] = "mcp.tools-list";
inline constexpr char MCPResourcesList[] = "mcp.resources-list";
inline constexpr char MCPToolsCall[] = "mcp.tools-call";
inline constexpr char MCPAnswer[] = "mcp.answer";
inline constexpr char MCPDeleteSession[] = "mcp.delete-session";

// The task server.
inline constexpr char OrvixToken[] = "orvix.token";
inline constexpr char OrvixList[] = "orvix.list";
inline constexpr char OrvixGet[] = "orvix.get";
inline constexpr char OrvixCreate[] = "orvix.create";
inline constexpr char OrvixUpdate[] = "orvix.update";
inline constexpr char OrvixDelete[] = "orvix.delete";
inline constexpr char OrvixExecute[] = "orvix.execute";
inline constexpr char OrvixCancel[] = "orvix.cancel";
inline constexpr char OrvixExecutionLogs[] = "orvix.execution-logs";
inline constexpr char OrvixFiles[] = "orvix.files";
inline constexpr char OrvixModelInfo[] = "orvix.model-info";
inline constexpr char OrvixModelTest[] = "orvix.model-test";
inline constexpr char OrvixHealth[] = "orvix.health";
inline constexpr char OrvixFileDownload[] = "orvix.file-download";
inline constexpr char OrvixZipDownload[] = "orvix.zip-download";

// Stored skills.
inline constexpr char SkillsList[] = "skills.list";
inline constexpr char SkillsSave[] = "skills.save";
inline constexpr char SkillsDelete[] = "skills.delete";

// The maker's tool servers.
inline constexpr char PdfHealth[] = "pdf.health";
inline constexpr char PdfTools[] = "pdf.tools";
inline constexpr char PdfGenerate[] = "pdf.generate";
inline constexpr char PdfFileDownload[] = "pdf.file-download";
inline constexpr char GeocodeHealth[] = "geocode.health";
inline constexpr char GeocodeTools[] = "geocode.tools";
inline constexpr char GeocodeCall[] = "geocode.call";
inline constexpr char EmbeddingHealth[] = "embedding.health";
inline constexpr char EmbeddingModel[] = "embedding.model";
inline constexpr char EmbeddingTools[] = "embedding.embed-tools";
inline constexpr char EmbeddingQuery[] = "embedding.embed-query";

// Addresses from outside: pictures in answers, a script's fetch, and what a
// page in a web view loads beyond its own text.
inline constexpr char Picture[] = "picture.fetch";
inline constexpr char ScriptFetch[] = "script.fetch";
inline constexpr char PageFetch[] = "page.fetch";

} // namespace Operation
