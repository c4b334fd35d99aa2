// The operations that turn the assistant's actions into places and marks on pages.
export { locateQuote, detectTitle, pageCommentAnchor, markFromMatch, pageLines, matchFromLines, type MarkFromMatchKind, type TextLine } from "./locate";
export { findQuoteOnPage, searchDocumentText, pageTextIndex, matchFromSpan, type Match, type DocumentSource, type PageTextIndex, type Rect } from "../../actionTools/pageText";
export { splitSentences, pageSentences, countsAsSentence, type Sentence } from "./sentences";
export { semanticMatches, planTopic, scoreSentence, SEMANTIC_TOPICS, type SemanticMatch } from "./semantic";
export { extractTables, type ExtractedTable } from "./tables";
export { auditCitations, readBibliography, citationsOnPage, checkCitation, foldSurname, VERIFIED_COLOUR, WARNING_COLOUR, MISSING_COLOUR, type AnalysisResult } from "./citations";
export { verifyNumbers } from "./numbers";
