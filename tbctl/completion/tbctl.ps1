# PowerShell completion of tbctl's commands, options and their values. The
# candidates come from the tbctl being completed (tbctl __complete), so
# they are always that tbctl's own; where tbctl asks for a file or a folder,
# PowerShell's own path completion takes over.
# Load it with: tbctl completion powershell | Out-String | Invoke-Expression
Register-ArgumentCompleter -Native -CommandName tbctl, tbctl.exe -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $typed = @($commandAst.CommandElements |
        Where-Object { $_.Extent.StartOffset -lt $cursorPosition } |
        ForEach-Object { $_.Extent.Text })
    $program = $typed[0]
    $before = $typed.Count - 1
    if ($wordToComplete -ne '') { $before -= 1 }
    $reply = @(& $program __complete $before @($typed | Select-Object -Skip 1) 2>$null)
    if ($reply.Count -eq 0 -or $reply[0] -ne 'words') { return }
    $reply | Select-Object -Skip 1 | ForEach-Object {
        [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)
    }
}
